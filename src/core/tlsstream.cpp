#include "core/tlsstream.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "core/sockopt.h"

namespace core {

namespace asio = boost::asio;
using boost::system::error_code;

namespace tlsdetail {

namespace {

// OpenSSL fetches this many bytes of records per socket read: enough for a few
// full records, small enough for the many connections a busy LAN may hold.
constexpr int kReadAhead = 64 * 1024;
// What a read waits for while much more is to come (TlsStream::expectAtLeast). With
// 128 KiB, curl's 1 GiB upload on loopback went from 687-729 to 784-802 MB/s and the
// receiving CPU from 1.64-1.74 to 1.48 s per GiB (alternated in one run; later runs on a
// busier machine spread more widely, the CPU still lower).
constexpr int kLowWater = 128 * 1024;
// Plaintext taken into one write: its records leave in a few large socket writes.
constexpr size_t kMaxWrite = 1 << 20;

Core* coreOf(BIO* bio) { return static_cast<Core*>(BIO_get_data(bio)); }

// Reads from the non-blocking socket into OpenSSL's buffer; no data yet is a retry.
int bioRead(BIO* bio, char* data, size_t size, size_t* got) {
  BIO_clear_retry_flags(bio);
  Core* c = coreOf(bio);
  error_code ec;
  const size_t n = c->socket.read_some(asio::buffer(data, size), ec);
  if (!ec) {
    if (n > 0) c->lastMoved = std::chrono::steady_clock::now();
    *got = n;
    return 1;
  }
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    BIO_set_retry_read(bio);
  } else if (ec == asio::error::eof) {
    c->eof = true;  // answered by BIO_CTRL_EOF: OpenSSL then reports an unexpected end
  } else {
    c->ioError = ec;
  }
  return 0;
}

// Gathers the records; Core::flush sends them.
int bioWrite(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  Core* c = coreOf(bio);
  c->out.insert(c->out.end(), data, data + size);
  *written = size;
  return 1;
}

long bioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back from flush
    case BIO_CTRL_EOF:
      return coreOf(bio)->eof ? 1 : 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwick socket");
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

}  // namespace

Core::Core(asio::ip::tcp::socket s, asio::ssl::context& ctx)
    : socket(std::move(s)), ssl(SSL_new(ctx.native_handle())), deadline(socket.get_executor()) {
  if (ssl == nullptr) throw std::bad_alloc();
  BIO* bio = BIO_new(socketMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, kReadAhead);
}

Core::~Core() { SSL_free(ssl); }

error_code Core::result(error_code ec) const {
  if (ec && timedOut) return boost::beast::error::timeout;
  return ec;
}

Next Core::translate(int r, error_code& ec) {
  switch (SSL_get_error(ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return Next::Read;
    case SSL_ERROR_WANT_WRITE:
      return Next::Write;
    case SSL_ERROR_ZERO_RETURN:  // the peer's close alert
      ec = asio::error::eof;
      break;
    case SSL_ERROR_SSL:
      if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ec = asio::ssl::error::stream_truncated;  // as asio's stream reports it
        ERR_clear_error();
        break;
      }
      [[fallthrough]];
    default:
      if (ioError) {
        ec = ioError;
      } else if (unsigned long e = ERR_get_error(); e != 0) {
        ec = error_code(static_cast<int>(e), asio::error::get_ssl_category());
      } else {
        ec = asio::ssl::error::stream_truncated;
      }
      ERR_clear_error();
  }
  return Next::Done;
}

Next Core::handshake(error_code& ec) {
  ERR_clear_error();
  ioError = {};
  const int r = SSL_do_handshake(ssl);
  if (r == 1) return Next::Done;
  return translate(r, ec);
}

Next Core::read(asio::mutable_buffer b, size_t& n, error_code& ec) {
  auto* data = static_cast<char*>(b.data());
  size_t total = 0;
  // Record after record, as long as they have arrived: one completion for many.
  while (total < b.size()) {
    ERR_clear_error();
    ioError = {};
    size_t got = 0;
    const int r = SSL_read_ex(ssl, data + total, b.size() - total, &got);
    if (r == 1) {
      total += got;
      // A record that made OpenSSL answer (a key update) stops the reading: the
      // answer goes out before more is read, so a peer that asks and never reads
      // cannot pile answers up here.
      if (outputPending()) break;
      continue;
    }
    if (total > 0) break;  // what is in goes out now; an error shows on the next read
    const Next next = translate(r, ec);
    if (next != Next::Done) return next;
    break;
  }
  n = total;
  return Next::Done;
}

Next Core::write(const asio::const_buffer* bufs, size_t count, size_t& n, error_code& ec) {
  size_t total = 0;
  for (size_t i = 0; i < count && total < kMaxWrite; ++i) {
    const size_t size = std::min(bufs[i].size(), kMaxWrite - total);
    ERR_clear_error();
    ioError = {};
    size_t written = 0;
    // The output BIO takes everything, so a write is whole or fails.
    const int r = SSL_write_ex(ssl, bufs[i].data(), size, &written);
    if (r != 1) {
      if (total > 0) break;
      const Next next = translate(r, ec);
      if (next != Next::Done) ec = asio::error::fault;  // cannot happen with this BIO
      return Next::Done;
    }
    total += written;
  }
  n = total;
  return Next::Done;
}

Next Core::flush(error_code& ec) {
  while (sent < out.size()) {
    const size_t n = socket.write_some(asio::buffer(out.data() + sent, out.size() - sent), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      return Next::Write;
    }
    if (ec) return Next::Done;
    if (n > 0) lastMoved = std::chrono::steady_clock::now();
    sent += n;
  }
  out.clear();  // keeps its capacity for the next write
  sent = 0;
  return Next::Done;
}

}  // namespace tlsdetail

TlsStream::TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& ctx)
    : core_(std::make_shared<tlsdetail::Core>(std::move(socket), ctx)) {}

TlsStream::~TlsStream() { close(); }

void TlsStream::prepareHandshake(asio::ssl::stream_base::handshake_type type) {
  error_code ignored;
  core_->socket.non_blocking(true, ignored);
  if (type == asio::ssl::stream_base::client)
    SSL_set_connect_state(core_->ssl);
  else
    SSL_set_accept_state(core_->ssl);
}

void TlsStream::expiresAfter(Clock::duration d) {
  const uint64_t serial = ++core_->deadlineSerial;
  core_->deadline.expires_after(d);
  std::weak_ptr<tlsdetail::Core> weak = core_;
  core_->deadline.async_wait([weak, serial](error_code ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c || c->deadlineSerial != serial) return;  // moved or cancelled meanwhile
    c->timedOut = true;
    error_code ignored;
    c->socket.close(ignored);
  });
}

namespace {

// Waits until at, then closes the socket unless bytes moved within quiet of it (the
// wait then starts again): one timer per quiet span, not one per read or write.
void closeWhenQuiet(const std::shared_ptr<tlsdetail::Core>& c, uint64_t serial, TlsStream::Clock::time_point at,
                    TlsStream::Clock::duration quiet) {
  c->deadline.expires_at(at);
  std::weak_ptr<tlsdetail::Core> weak = c;
  c->deadline.async_wait([weak, serial, quiet](error_code ec) {
    if (ec) return;
    auto core = weak.lock();
    if (!core || core->deadlineSerial != serial) return;
    if (core->lowWater > 1) {
      // Bytes below the low-water mark wait in the socket untaken: a queue that grew
      // since the last check is a link that still carries them.
      error_code ignored;
      const size_t queued = core->socket.available(ignored);
      if (queued > core->queuedAtCheck) core->lastMoved = TlsStream::Clock::now();
      core->queuedAtCheck = queued;
    }
    const auto until = core->lastMoved + quiet;
    if (until > TlsStream::Clock::now()) return closeWhenQuiet(core, serial, until, quiet);
    core->timedOut = true;
    error_code ignored;
    core->socket.close(ignored);
  });
}

}  // namespace

void TlsStream::expiresWhenQuiet(Clock::duration d) {
  const uint64_t serial = ++core_->deadlineSerial;
  core_->lastMoved = Clock::now();
  closeWhenQuiet(core_, serial, core_->lastMoved + d, d);
}

void TlsStream::expectAtLeast(uint64_t bytes) {
  // OpenSSL may hold up to a read-ahead of the bytes already (the part of a record it is
  // waiting to complete), which no socket read brings again.
  constexpr uint64_t kWorthWaiting = uint64_t{tlsdetail::kLowWater} + uint64_t{tlsdetail::kReadAhead};
  const int want = bytes > kWorthWaiting ? tlsdetail::kLowWater : 1;
  if (want == core_->lowWater) return;
  core_->lowWater = setReceiveLowWater(core_->socket, want) ? want : 1;
  core_->queuedAtCheck = 0;
}

void TlsStream::close() {
  error_code ignored;
  core_->socket.close(ignored);
}

void TlsStream::expiresNever() {
  ++core_->deadlineSerial;
  core_->deadline.cancel();
}

}  // namespace core
