// The TLS stream's record handling (core/tlsstream): two streams, a client and a server,
// joined by a socket pair, shake hands; then the input is a program of steps: either side
// writes (a little, or up to 4 MiB while the other side reads), reads with a buffer of some
// size, asks for a key update; the client sends bytes that are no record, says
// close_notify, or ends its side of the socket.
// Invariants: nothing crashes, leaks or hangs; each side reads exactly a prefix of what the
// other wrote, in order, whatever the read sizes; a read ends with data or an error, and
// after the peer's close_notify with end of stream, after a bare end of its socket with a
// truncated stream; output waiting for the socket stays bounded.

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "core/identity.h"
#include "core/tls.h"
#include "core/tlsstream.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Bytes written and not yet read, per direction: well below what a socket pair holds, so
// that a write never waits for a read that this single thread has not started.
constexpr size_t kMaxInFlight = 48 * 1024;
constexpr size_t kMaxPending = 1 << 20;

struct Contexts {
  std::shared_ptr<asio::ssl::context> server, client;
  Contexts() {
    auto make = [] {
      auto pem = core::newIdentityPEM();
      FUZZ_CHECK(pem.has_value());
      auto id = core::parseIdentity(*pem);
      FUZZ_CHECK(id.has_value());
      return *id;
    };
    server = core::serverTlsContext(make());
    client = core::clientTlsContext(make());
  }
};

// Reads the input as a program: bytes, little numbers.
struct Program {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool done() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  size_t number(size_t max) {
    const size_t v = byte() | (static_cast<size_t>(byte()) << 8);
    return max == 0 ? 0 : v % (max + 1);
  }
};

// One direction of the connection: what was written, and how much of it was read.
struct Flow {
  std::string written;
  size_t read = 0;
  size_t inFlight() const { return written.size() - read; }
};

// What an operation ended with, once it has.
struct Outcome {
  std::optional<error_code> ec;
  size_t n = 0;
  auto handler() {
    return [this](error_code e, size_t k) {
      ec = e;
      n = k;
    };
  }
};

struct Connection {
  asio::io_context io;
  std::optional<core::TlsStream> server, client;
  core::PinCheck pin;
  Flow up, down;              // client to server, server to client
  bool clientEnded = false;   // no more records from the client
  bool closeNotify = false;   // the client said close_notify
  bool garbage = false;       // bytes that are no record went to the server
  bool serverBroken = false;  // the server's read failed
  bool clientBroken = false;

  // Runs the event loop until done() holds; a step that never ends is a finding.
  template <class Done>
  void runUntil(Done done) {
    io.restart();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      FUZZ_CHECK(std::chrono::steady_clock::now() < until);
      io.run_one_for(std::chrono::milliseconds(100));
    }
  }

  bool handshake() {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    tcp::socket a(io), b(io);
    a.assign(tcp::v4(), fds[0]);
    b.assign(tcp::v4(), fds[1]);
    static const Contexts ctx;
    server.emplace(std::move(a), *ctx.server);
    client.emplace(std::move(b), *ctx.client);
    core::installPinCheck(client->native_handle(), pin);
    std::optional<error_code> s, c;
    server->async_handshake(asio::ssl::stream_base::server, [&](error_code ec) { s = ec; });
    client->async_handshake(asio::ssl::stream_base::client, [&](error_code ec) { c = ec; });
    runUntil([&] { return s && c; });
    return !*s && !*c;
  }

  static std::string pattern(size_t from, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((from + i) * 131 >> 3);
    return out;
  }

  void write(core::TlsStream& s, Flow& f, size_t n) {
    n = std::min(n, kMaxInFlight - std::min(kMaxInFlight, f.inFlight()));
    if (n == 0) return;
    const std::string bytes = pattern(f.written.size(), n);
    Outcome wrote;
    asio::async_write(s, asio::buffer(bytes), wrote.handler());
    runUntil([&] { return wrote.ec.has_value(); });
    f.written += bytes.substr(0, wrote.n);
    if (*wrote.ec) return;
    FUZZ_CHECK(wrote.n == n);
  }

  // Reads once with a buffer of size n; what comes must be the next bytes of the flow.
  // Returns the error, if any.
  error_code read(core::TlsStream& s, Flow& f, size_t n) {
    std::string buf(n, '\0');
    Outcome result;
    s.async_read_some(asio::buffer(buf), result.handler());
    runUntil([&] { return result.ec.has_value(); });
    const size_t got = result.n;
    FUZZ_CHECK(got <= n);
    FUZZ_CHECK(got <= f.inFlight());
    FUZZ_CHECK(buf.compare(0, got, f.written, f.read, got) == 0);
    f.read += got;
    FUZZ_CHECK(s.pendingOutput() <= kMaxPending);
    if (*result.ec) FUZZ_CHECK(got == 0);
    return *result.ec;
  }

  // A write larger than a socket pair holds (up to a few MiB), read by the other side
  // meanwhile with reads of size n: writes above the stream's largest take many rounds.
  void bulk(core::TlsStream& from, Flow& f, core::TlsStream& to, size_t n, size_t readSize) {
    if (n == 0 || f.inFlight() > 0) return;
    const std::string bytes = pattern(f.written.size(), n);
    Outcome wrote;
    asio::async_write(from, asio::buffer(bytes), wrote.handler());
    // At most a few thousand reads: a bulk write read a byte at a time only takes long.
    std::string buf(std::max<size_t>(readSize, n / 4096 + 1), '\0');
    size_t got = 0;
    bool reading = false;
    std::optional<error_code> readError;
    std::function<void()> readOn = [&] {
      reading = true;
      to.async_read_some(asio::buffer(buf), [&](error_code ec, size_t k) {
        reading = false;
        FUZZ_CHECK(buf.compare(0, k, bytes, got, k) == 0);
        got += k;
        FUZZ_CHECK(to.pendingOutput() <= kMaxPending);
        if (ec) {
          readError = ec;
        } else if (got < n) {
          readOn();
        }
      });
    };
    readOn();
    runUntil([&] { return !reading && (readError || (wrote.ec.has_value() && got == wrote.n)); });
    if (readError) {
      // Only a client that has ended its side fails to read (it cannot send what TLS
      // owes, a key update's answer, say): the writer is then stopped.
      FUZZ_CHECK(&to == &*client && clientEnded);
      clientBroken = true;
      if (!wrote.ec) from.close();
      runUntil([&] { return wrote.ec.has_value(); });
      serverBroken = true;
      return;
    }
    FUZZ_CHECK(!*wrote.ec && wrote.n == n);
    FUZZ_CHECK(got == n);
    f.written += bytes;
    f.read += n;
  }

  // The server reads; where nothing is in flight only an end can come, so it reads only
  // once the client has ended.
  void serverRead(size_t n) {
    if (serverBroken || (up.inFlight() == 0 && !clientEnded)) return;
    const size_t before = up.read;
    const error_code ec = read(*server, up, n);
    if (!ec) {
      FUZZ_CHECK(up.read > before || n == 0);
      return;
    }
    serverBroken = true;
    FUZZ_CHECK(clientEnded);         // nothing else ends a read on this connection
    if (garbage) return;             // records that do not decrypt: any TLS error
    FUZZ_CHECK(up.inFlight() == 0);  // an end comes only after all that was written
    if (closeNotify) {
      FUZZ_CHECK(ec == asio::error::eof);
    } else {
      FUZZ_CHECK(ec == asio::ssl::error::stream_truncated);
    }
  }

  void clientRead(size_t n) {
    if (clientBroken || down.inFlight() == 0) return;
    const size_t before = down.read;
    const error_code ec = read(*client, down, n);
    if (ec) {
      clientBroken = true;
      return;
    }
    FUZZ_CHECK(down.read > before || n == 0);
  }

  // The client's last step: bytes that are no record, close_notify, or the bare end.
  void endClient(Program& p, int how) {
    if (clientEnded) return;
    clientEnded = true;
    error_code ec;
    if (how == 0) {
      std::string junk;
      for (size_t n = p.number(64); n > 0; --n) junk += static_cast<char>(p.byte());
      garbage = !junk.empty();
      asio::write(client->socket(), asio::buffer(junk), ec);
    } else if (how == 1) {
      // The alert goes out with the next operation's flush; an empty write is one.
      closeNotify = SSL_shutdown(client->native_handle()) >= 0;
      Outcome flushed;
      client->async_write_some(asio::const_buffer(), flushed.handler());
      runUntil([&] { return flushed.ec.has_value(); });
    }
    client->socket().shutdown(tcp::socket::shutdown_send, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Connection c;
  FUZZ_CHECK(c.handshake());
  FUZZ_CHECK(c.pin.error.empty());
  Program p{data, size};
  for (int steps = 0; !p.done() && steps < 256; ++steps) {
    switch (p.byte() % 11) {
      case 0:
        if (!c.clientEnded) c.write(*c.client, c.up, p.number(kMaxInFlight));
        break;
      case 1:
        c.serverRead(p.number(1 << 16));
        break;
      case 2:
        c.write(*c.server, c.down, p.number(kMaxInFlight));
        break;
      case 3:
        c.clientRead(p.number(1 << 16));
        break;
      case 4:
        if (!c.clientEnded) SSL_key_update(c.client->native_handle(), SSL_KEY_UPDATE_REQUESTED);
        break;
      case 5:
        SSL_key_update(c.server->native_handle(), SSL_KEY_UPDATE_REQUESTED);
        break;
      case 6:
      case 7:
      case 8:
        c.endClient(p, p.byte() % 3);
        break;
      case 9:
        if (!c.clientEnded && !c.serverBroken && !c.clientBroken)
          c.bulk(*c.client, c.up, *c.server, p.number(1 << 16) << 6, p.number(1 << 16));
        break;
      case 10:
        // A failed read ends a side for good: its next records are an alert.
        if (!c.serverBroken && !c.clientBroken)
          c.bulk(*c.server, c.down, *c.client, p.number(1 << 16) << 6, p.number(1 << 16));
        break;
    }
  }
  // Whatever is still in flight to the server arrives whole.
  while (c.up.inFlight() > 0 && !c.serverBroken && !c.garbage) c.serverRead(1 << 16);
  FUZZ_CHECK(c.serverBroken || c.garbage || c.up.inFlight() == 0);
  return 0;
}
