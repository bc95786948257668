#include "core/client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <tuple>

#include "core/disk.h"
#include "core/neterror.h"
#include "core/protocol.h"
#include "core/sockopt.h"
#include "core/tls.h"
#include "core/tlsstream.h"

namespace core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Large writes: each becomes a run of full TLS records in few socket writes.
constexpr size_t kUploadChunk = 1 << 20;
// What the parser may hold beside a reply's body: its header (8 KiB by default), chunk
// lines, the trailer, and one read. Past it the request fails instead of growing.
constexpr size_t kMaxBuffered = 128 * 1024;

using Stream = TlsStream;

struct ReadResult {
  size_t n = 0;                    // less than asked only at the file's end
  std::optional<base::Error> err;  // a failed read
};

// Reads until want bytes are in or the file ends.
ReadResult readFull(base::File& f, char* data, size_t want) {
  ReadResult r;
  while (r.n < want) {
    auto got = f.read(data + r.n, want - r.n);
    if (!got) {
      r.err = got.error();
      break;
    }
    if (*got == 0) break;
    r.n += *got;
  }
  return r;
}

std::string hostHeader(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

}  // namespace

struct HttpsClient::Impl {
  asio::any_io_executor ex;
  std::shared_ptr<asio::ssl::context> tls;
  ClientLimits limits;
  PinCheck pin;
  std::optional<tcp::resolver> resolver;  // while a name is looked up
  uint64_t requestSeq = 0;                // which request a cancel belongs to
  bool cancelled = false;                 // the current request's context ended
  std::unique_ptr<Stream> stream;         // the kept connection, if any
  bool connected = false;                 // the current request got past connecting
  std::string streamHost;
  int streamPort = 0;
  beast::flat_buffer buffer{kMaxBuffered};

  asio::awaitable<beast::error_code> connect(const std::string& host, int port) {
    beast::error_code ec;
    resolver.emplace(ex);
    auto results = co_await resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                    asio::redirect_error(asio::use_awaitable, ec));
    resolver.reset();
    if (!ec && cancelled) ec = asio::error::operation_aborted;
    if (ec) co_return ec;
    stream = std::make_unique<Stream>(tcp::socket(ex), *tls);
    pin.seen.clear();
    pin.error.clear();
    installPinCheck(stream->native_handle(), pin);
    stream->expiresAfter(limits.connect);
    co_await asio::async_connect(stream->socket(), results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return stream->timedOut() ? beast::error::timeout : ec;
    tuneConnection(stream->socket(), limits.userTimeout);
    stream->expiresAfter(limits.handshake);
    co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && pin.seen.empty()) pin.error = kErrNoCert;
    if (!ec && !pin.error.empty()) ec = asio::error::access_denied;
    stream->expiresNever();
    streamHost = host;
    streamPort = port;
    buffer.clear();
    co_return ec;
  }

  void drop() {
    if (stream) {
      beast::error_code ignored;
      stream->socket().close(ignored);
    }
    stream.reset();
  }

  using Request = http::request<http::buffer_body>;
  using Serializer = http::request_serializer<http::buffer_body>;

  // The request's own part: write it, read the reply.
  asio::awaitable<beast::error_code> exchange(http::verb method, const std::string& host, int port,
                                              const std::string& target, RequestBody& body, size_t replyLimit,
                                              HttpResponse& out, std::string& localError) {
    beast::error_code ec;
    connected = false;
    if (!stream || streamHost != host || streamPort != port) {
      drop();
      ec = co_await connect(host, port);
      if (ec) co_return ec;
    }
    connected = true;
    Request req{method, target, 11};
    req.set(http::field::host, hostHeader(host, port));
    req.set(http::field::user_agent, "Tarnwick");
    if (!body.contentType.empty()) req.set(http::field::content_type, body.contentType);
    const bool fromFile = body.file != nullptr;
    const int64_t length =
        fromFile ? body.length + static_cast<int64_t>(body.lastBytes) : static_cast<int64_t>(body.text.size());
    if (fromFile || !body.text.empty() || method == http::verb::post || method == http::verb::put) {
      req.content_length(static_cast<uint64_t>(length));
    }
    req.body().data = nullptr;
    req.body().more = true;
    Serializer sr{req};
    // While the request goes out, bytes must keep moving: a link that died under an
    // upload ends it within the limit. The reply may take its time (the receiver
    // places the files first), and the user timeout still watches the connection.
    stream->expiresWhenQuiet(limits.progress);
    co_await http::async_write_header(*stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    const bool headerSent = !ec;
    bool answeredEarly = false;
    if (headerSent && fromFile)
      ec = co_await writeFile(req, sr, body, answeredEarly, localError);
    else if (headerSent)
      ec = co_await writeChunk(req, sr, body.text.data(), body.text.size(), false);
    stream->expiresNever();
    if (!headerSent) co_return ec;
    if (ec && !localError.empty()) co_return ec;  // the local file failed: nothing to read
    // A receiver that refuses early (unknown session, wrong size) answers before it
    // has read the body; that answer must not be lost in the broken upload. So the
    // reply is also read after a failed write, and an early one ends the writing.
    co_return co_await readReply(replyLimit, ec, answeredEarly || ec, out);
  }

  asio::awaitable<beast::error_code> writeChunk(Request& req, Serializer& sr, const char* data, size_t n, bool more) {
    beast::error_code ec;
    req.body().data = const_cast<char*>(data);
    req.body().size = n;
    req.body().more = more;
    co_await http::async_write(*stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    co_return ec;
  }

  // The file's bytes in two buffers: the next one is read from disk on a disk thread
  // while this one is encrypted and sent.
  asio::awaitable<beast::error_code> writeFile(Request& req, Serializer& sr, RequestBody& body, bool& answeredEarly,
                                               std::string& localError) {
    const int64_t length = body.length;
    const bool more = body.lastBytes > 0;  // after the file's bytes
    if (length == 0 && !more) co_return co_await writeChunk(req, sr, nullptr, 0, false);
    const size_t size = static_cast<size_t>(std::min<int64_t>(length, kUploadChunk));
    std::vector<char> bufs[2] = {std::vector<char>(size), {}};
    int cur = 0;
    int64_t left = length;
    auto readInto = [file = body.file](char* data, size_t want) { return readFull(*file, data, want); };
    ReadResult got = readInto(bufs[cur].data(), static_cast<size_t>(std::min<int64_t>(left, size)));
    while (left > 0) {
      if (got.err || got.n == 0) {
        localError = got.err ? got.err->text() : "Datei ist beim Senden kürzer geworden";
        body.fileFailed = true;
        co_return asio::error::fault;
      }
      const size_t n = got.n;
      left -= static_cast<int64_t>(n);
      if (body.progress) body.progress(static_cast<int64_t>(n));
      beast::error_code ec;
      if (left > 0) {
        if (bufs[1 - cur].empty()) bufs[1 - cur].resize(size);
        char* next = bufs[1 - cur].data();
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, size));
        auto ahead = onDiskThread([readInto, next, want] { return readInto(next, want); });
        auto both = writeChunk(req, sr, bufs[cur].data(), n, true) && std::move(ahead);
        std::tie(ec, got) = co_await std::move(both);
        cur = 1 - cur;
      } else {
        ec = co_await writeChunk(req, sr, bufs[cur].data(), n, more);
      }
      if (ec) co_return ec;
      // Bytes from the receiver before the body is through can only be an early
      // answer (a refusal): stop sending and read it.
      beast::error_code aec;
      if (left > 0 && stream->socket().available(aec) > 0) {
        answeredEarly = true;
        co_return beast::error_code{};
      }
    }
    if (more) co_return co_await writeLast(req, sr, body, localError);
    co_return beast::error_code{};
  }

  asio::awaitable<beast::error_code> writeLast(Request& req, Serializer& sr, RequestBody& body,
                                               std::string& localError) {
    asio::steady_timer wait(co_await asio::this_coro::executor);
    std::optional<base::Result<std::string>> last;
    // Within the quiet limit and what hashing the file may take beyond it.
    const auto within = limits.progress + body.lastAllowance;
    stream->expiresWhenQuiet(within);
    const auto until = std::chrono::steady_clock::now() + within;
    while (!(last = body.last())) {
      if (cancelled || !stream->socket().is_open()) co_return asio::error::operation_aborted;
      if (std::chrono::steady_clock::now() > until) co_return asio::error::timed_out;
      wait.expires_after(std::chrono::milliseconds(5));
      beast::error_code ec;
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!*last || (*last)->size() != body.lastBytes) {
      localError = *last ? "falsche Länge" : last->error().text();
      body.fileFailed = true;
      co_return asio::error::fault;
    }
    co_return co_await writeChunk(req, sr, (*last)->data(), (*last)->size(), false);
  }

  // The reply, read also after a failed write (writeEc); a reply without one then
  // reports the write's error. closing: the connection is not kept afterwards.
  asio::awaitable<beast::error_code> readReply(size_t replyLimit, beast::error_code writeEc, bool closing,
                                               HttpResponse& out) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(replyLimit);
    beast::error_code ec;
    co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return writeEc ? writeEc : ec;
    out.status = parser.get().result_int();
    out.statusText = std::to_string(out.status) + " " + std::string(parser.get().reason());
    co_await http::async_read(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      // Longer than we read: the caller sees an undecodable (empty) reply.
      drop();
      co_return beast::error_code{};
    }
    if (ec) co_return ec;
    out.body = std::move(parser.get().body());
    if (closing || !parser.get().keep_alive()) drop();
    co_return ec;
  }
};

HttpsClient::HttpsClient(asio::any_io_executor ex, std::shared_ptr<asio::ssl::context> tls,
                         std::string expectedFingerprint, ClientLimits limits)
    : impl_(std::make_shared<Impl>()) {
  impl_->ex = std::move(ex);
  impl_->tls = std::move(tls);
  impl_->limits = limits;
  impl_->pin.expected = std::move(expectedFingerprint);
}

HttpsClient::~HttpsClient() { impl_->drop(); }

const std::string& HttpsClient::seen() const { return impl_->pin.seen; }

asio::awaitable<base::Result<HttpResponse>> HttpsClient::request(const base::Context& ctx, http::verb method,
                                                                 const std::string& host, int port,
                                                                 const std::string& target, RequestBody& body,
                                                                 size_t replyLimit) {
  if (auto err = ctx.err()) co_return base::fail(*err);

  // Ending the context stops whatever step runs now: the name look-up or the
  // connection. The stop runs on the client's executor, where the request runs too,
  // and only for the request that registered it.
  const uint64_t seq = ++impl_->requestSeq;
  impl_->cancelled = false;
  std::weak_ptr<Impl> weak = impl_;
  auto hook = ctx.onCancel([weak, seq, ex = impl_->ex] {
    asio::post(ex, [weak, seq] {
      auto impl = weak.lock();
      if (!impl || impl->requestSeq != seq) return;
      impl->cancelled = true;
      if (impl->resolver) impl->resolver->cancel();
      if (impl->stream) {
        beast::error_code ignored;
        impl->stream->socket().close(ignored);
      }
    });
  });
  HttpResponse out;
  std::string localError;
  beast::error_code ec = co_await impl_->exchange(method, host, port, target, body, replyLimit, out, localError);
  hook.release();
  if (!ec) co_return out;

  impl_->drop();
  // The user's text names no address or path: the row or the status line says which device.
  if (auto err = ctx.err()) co_return base::fail(*err);
  if (!impl_->pin.error.empty()) co_return base::fail(base::Error(impl_->pin.error));
  if (!localError.empty()) co_return base::fail(base::Error(localError));
  if (impl_->connected && linkLost(ec)) co_return base::fail(errNoAnswer());
  co_return base::fail(connectionError(ec));
}

}  // namespace core
