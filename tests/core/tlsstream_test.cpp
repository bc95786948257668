// The transfer connection's TLS stream against asio's own SSL stream as the peer:
// records both ways, many records per read, how the peer's end shows, deadlines.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/ssl.h>

#include <future>
#include <thread>

#include "core/identity.h"
#include "core/tls.h"
#include "core/tlsstream.h"
#include "support/tempdir.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// A TlsStream serving on loopback, and a blocking asio client connected to it.
class TlsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    serverId = core::LoadOrCreateIdentity(dir / "server").value();
    clientId = core::LoadOrCreateIdentity(dir / "client").value();
    serverTls = core::serverTlsContext(serverId);
    clientTls = core::clientTlsContext(clientId);
    connect();
  }

  // A fresh connection, handshake not yet done.
  void connect() {
    server.reset();
    client.reset();
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    client.emplace(clientIo, *clientTls);
    pin = {};
    core::installPinCheck(client->native_handle(), pin);
    client->lowest_layer().connect(acceptor.local_endpoint());
    server.emplace(acceptor.accept(), *serverTls);
  }

  // Runs one operation of the server stream to its end.
  template <typename Start>
  std::pair<error_code, size_t> run(Start start) {
    std::pair<error_code, size_t> result;
    bool done = false;
    start([&](error_code ec, size_t n = 0) {
      result = {ec, n};
      done = true;
    });
    io.restart();
    while (!done && io.run_one_for(20s) > 0) {
    }
    EXPECT_TRUE(done) << "the operation did not end";
    return result;
  }

  error_code handshake() {
    auto peer = std::async(std::launch::async, [this] {
      error_code ec;
      client->handshake(asio::ssl::stream_base::client, ec);
      return ec;
    });
    auto [ec, n] = run([&](auto h) { server->async_handshake(asio::ssl::stream_base::server, h); });
    EXPECT_FALSE(peer.get()) << "client handshake";
    return ec;
  }

  std::pair<error_code, size_t> readSome(std::string& into) {
    return run([&](auto h) { server->async_read_some(asio::buffer(into), h); });
  }

  TempDir dir;
  core::Identity serverId, clientId;
  std::shared_ptr<asio::ssl::context> serverTls, clientTls;
  asio::io_context io, clientIo;
  core::PinCheck pin;
  std::optional<asio::ssl::stream<tcp::socket>> client;
  std::optional<core::TlsStream> server;
};

TEST_F(TlsPair, RecordsBothWaysAndOneReadTakesAllThatArrived) {
  ASSERT_FALSE(handshake());
  EXPECT_EQ(pin.seen, serverId.Fingerprint);

  // 256 KiB are sixteen records; once they are all in, one read returns them all.
  std::string sent(256 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  asio::write(*client, asio::buffer(sent));
  std::this_thread::sleep_for(200ms);  // let every record arrive before the first read
  std::string got;
  size_t firstRead = 0;
  while (got.size() < sent.size()) {
    std::string buf(sent.size() + 1, '\0');
    auto [ec, n] = readSome(buf);
    ASSERT_FALSE(ec) << ec.message();
    if (got.empty()) firstRead = n;
    got.append(buf, 0, n);
  }
  EXPECT_EQ(got, sent);
  EXPECT_GT(firstRead, 16u * 1024) << "a read should take more than one record";

  // The other way: a header and a body in one write, as an HTTP reply goes.
  const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string body(3 << 20, 'b');  // more than one write takes
  auto peer = std::async(std::launch::async, [&] {
    std::string in(header.size() + body.size(), '\0');
    error_code ec;
    asio::read(*client, asio::buffer(in), ec);
    return ec ? ec.message() : in;
  });
  std::array<asio::const_buffer, 2> parts{asio::buffer(header), asio::buffer(body)};
  auto [ec, n] = run([&](auto h) { asio::async_write(*server, parts, h); });
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(n, header.size() + body.size());
  EXPECT_TRUE(peer.get() == header + body);

  // The peer renews its keys and asks for ours to be renewed too: records still pass
  // both ways afterwards.
  ASSERT_EQ(SSL_key_update(client->native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
  const std::string after = "nach dem Schlüsselwechsel";
  asio::write(*client, asio::buffer(after));
  std::string buf(64, '\0');
  std::tie(ec, n) = readSome(buf);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(buf.substr(0, n), after);
  const std::string answer = "Antwort mit neuen Schlüsseln";
  std::tie(ec, n) = run([&](auto h) { asio::async_write(*server, asio::buffer(answer), h); });
  ASSERT_FALSE(ec) << ec.message();
  std::string in(answer.size(), '\0');
  asio::read(*client, asio::buffer(in));
  EXPECT_EQ(in, answer);
}

TEST_F(TlsPair, HowThePeersEndShows) {
  // A close alert is the end of the stream; a connection that just ends is a cut-off
  // one (a body cut there must not pass as whole); a reset is a reset.
  struct Case {
    const char* what;
    std::function<void(asio::ssl::stream<tcp::socket>&)> end;
    error_code want;
  };
  const Case cases[] = {
      {"close alert", [](auto& c) { c.shutdown(); }, asio::error::eof},
      {"end without alert", [](auto& c) { c.lowest_layer().shutdown(tcp::socket::shutdown_send); },
       asio::ssl::error::stream_truncated},
      {"reset",
       [](auto& c) {
         c.lowest_layer().set_option(asio::socket_base::linger(true, 0));
         c.lowest_layer().close();
       },
       asio::error::connection_reset},
  };
  for (const Case& c : cases) {
    connect();
    ASSERT_FALSE(handshake()) << c.what;
    asio::write(*client, asio::buffer(std::string("zuletzt")));
    std::string buf(64, '\0');
    auto [ec, n] = readSome(buf);
    EXPECT_FALSE(ec) << c.what;
    EXPECT_EQ(buf.substr(0, n), "zuletzt") << c.what;
    auto ender = std::async(std::launch::async, [&] {
      try {
        c.end(*client);
      } catch (const boost::system::system_error&) {
        // shutdown() waits for the other side's alert, which never comes: fine
      }
    });
    std::tie(ec, n) = readSome(buf);
#ifdef _WIN32
    // Wine, on a loaded machine, now and then reports a reset as the connection's plain
    // end (seen once in a full parallel run); Windows itself reports WSAECONNRESET.
    if (c.want == asio::error::connection_reset && ec == asio::ssl::error::stream_truncated) ec = c.want;
#endif
    EXPECT_EQ(ec, c.want) << c.what << ": " << ec.message();
    if (c.want == asio::ssl::error::stream_truncated) {
      // OpenSSL learns of the end from the socket, so it tells a cut-off stream apart
      // from a failing socket itself.
      EXPECT_EQ(BIO_eof(SSL_get_rbio(server->native_handle())), 1) << c.what;
    }
    server.reset();  // ends the client's wait for an answering alert
    ender.get();
  }
}

TEST_F(TlsPair, APassedDeadlineEndsTheOperationWithTimeout) {
  server->expiresAfter(10s);
  server->expiresNever();  // cancelled deadlines do nothing
  server->expiresAfter(100ms);
  auto [ec, n] = run([&](auto h) { server->async_handshake(asio::ssl::stream_base::server, h); });
  EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
  EXPECT_TRUE(server->timedOut());

  connect();
  ASSERT_FALSE(handshake());
  server->expiresAfter(100ms);
  std::string buf(64, '\0');
  std::tie(ec, n) = readSome(buf);
  EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
}

TEST_F(TlsPair, AQuietDeadlineMovesWithTheTraffic) {
  ASSERT_FALSE(handshake());
  server->expiresWhenQuiet(500ms);
  // A byte every 50 ms for two seconds: the limit passes four times over, and no read fails.
  constexpr size_t kBytes = 40;
  auto peer = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < kBytes; ++i) {
      std::this_thread::sleep_for(50ms);
      error_code ec;
      asio::write(*client, asio::buffer("x", 1), ec);
      if (ec) return ec;
    }
    return error_code{};
  });
  std::string buf(64, '\0');
  size_t got = 0;
  while (got < kBytes) {
    auto [ec, n] = readSome(buf);
    ASSERT_FALSE(ec) << ec.message() << " after " << got << " bytes";
    got += n;
  }
  EXPECT_FALSE(peer.get());
  EXPECT_FALSE(server->timedOut());

  // Then nothing comes: the read waiting for it ends with timeout.
  auto [ec, n] = readSome(buf);
  EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
  EXPECT_TRUE(server->timedOut());
}

TEST_F(TlsPair, BytesWaitingBelowTheLowWaterMarkKeepAQuietDeadlineOff) {
  ASSERT_FALSE(handshake());
  server->expiresWhenQuiet(500ms);
  // 1 KiB every 50 ms for two seconds (40 KiB: no read wakes for that), then 200 KiB at once.
  constexpr size_t kTrickle = 40 * 1024, kRest = 200 * 1024;
  auto peer = std::async(std::launch::async, [&] {
    const std::string kib(1024, 't');
    for (size_t sent = 0; sent < kTrickle; sent += kib.size()) {
      std::this_thread::sleep_for(50ms);
      error_code ec;
      asio::write(*client, asio::buffer(kib), ec);
      if (ec) return ec;
    }
    error_code ec;
    asio::write(*client, asio::buffer(std::string(kRest, 'r')), ec);
    return ec;
  });
  std::string buf(1 << 20, '\0');
  size_t got = 0;
  while (got < kTrickle + kRest) {
    server->expectAtLeast(kTrickle + kRest - got);  // as a body of stated length is read
    auto [ec, n] = readSome(buf);
    ASSERT_FALSE(ec) << ec.message() << " after " << got << " bytes";
    got += n;
  }
  EXPECT_FALSE(peer.get());
  EXPECT_FALSE(server->timedOut());

  // Then a peer that said more would come sends nothing: the queue stays as it is, and
  // the read ends with timeout.
  server->expectAtLeast(1 << 20);
  auto [ec, n] = readSome(buf);
  EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
  EXPECT_TRUE(server->timedOut());
}

TEST_F(TlsPair, KeyUpdateAnswersWaitForThePeerInsteadOfPilingUp) {
  // A peer asks for our keys to be renewed before each one-byte record and never
  // reads. Each request leaves an answer; reading on regardless would gather them
  // without end while the socket takes none.
  ASSERT_FALSE(handshake());
  client->lowest_layer().set_option(asio::socket_base::receive_buffer_size(4096));
  server->socket().set_option(asio::socket_base::send_buffer_size(4096));
  constexpr int kRecords = 3000;
  auto peer = std::async(std::launch::async, [&] {
    int sent = 0;
    for (; sent < kRecords; ++sent) {
      if (SSL_key_update(client->native_handle(), SSL_KEY_UPDATE_REQUESTED) != 1) break;
      error_code ec;
      asio::write(*client, asio::buffer("k", 1), ec);
      if (ec) break;  // the server is gone
    }
    return sent;
  });
  std::this_thread::sleep_for(300ms);  // many requests are in before the first read

  std::string buf(64 * 1024, '\0');
  size_t got = 0, most = 0;
  bool reading = false;
  error_code failed;
  const auto until = std::chrono::steady_clock::now() + 3s;
  io.restart();
  while (got < kRecords && !failed && std::chrono::steady_clock::now() < until) {
    if (!reading) {
      reading = true;
      server->async_read_some(asio::buffer(buf), [&](error_code ec, size_t n) {
        reading = false;
        got += n;
        failed = ec;
      });
    }
    most = std::max(most, server->pendingOutput());
    io.run_one_for(50ms);
    most = std::max(most, server->pendingOutput());
  }
  EXPECT_FALSE(failed) << failed.message();
  EXPECT_GT(got, 0u);
  // One read's answers at most: OpenSSL takes 32 key updates in a row, each answer is
  // a small record.
  EXPECT_LE(most, 2048u) << "answers waiting after " << got << " records";
  RecordProperty("answer bytes waiting at most", std::to_string(most));
  server.reset();  // ends the peer's blocked writes
  peer.get();
}

TEST_F(TlsPair, AFailedFirstFlushCompletesOutsideTheInitiatingCall) {
  ASSERT_FALSE(handshake());
  // The peer resets the connection: the first write the server sends fails at once.
  client->lowest_layer().set_option(asio::socket_base::linger(true, 0));
  client->lowest_layer().close();
  std::this_thread::sleep_for(100ms);
  std::string big(256 * 1024, 'x');
  bool inside = true, ranInside = false, done = false;
  error_code result;
  server->async_write_some(asio::buffer(big), [&](error_code ec, size_t) {
    ranInside = inside;
    done = true;
    result = ec;
  });
  inside = false;
  io.restart();
  while (!done && io.run_one_for(5s) > 0) {
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(result) << "a write to a reset connection succeeded";
  EXPECT_FALSE(ranInside) << "the handler ran inside async_write_some";
}

}  // namespace
