/*
 * Serves canned HTTPS answers to a client under test from one background thread. The constructor
 * loads the certificate, binds the port, queues the accept loop and then starts the thread; each
 * accepted connection becomes its own coroutine, which reads one request, records it, looks up the
 * reply and sends it or acts out its fault. Tests on other threads share the replies, the request
 * log and the flood counts with the sessions, so both sides take the mutex. Destruction stops the
 * loop and joins the thread before the shared state goes.
 */
#include "testserver.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct TestServer::Impl {
  // Declared so that the io_context, and with it every open session, goes before the TLS context.
  ssl::context tls{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  mutable std::mutex mu;  // guards replies, requests and flooded
  std::map<std::string, Reply> replies;
  std::vector<Request> requests;
  // An entry appears when a flood ends, and a later flood on the same target overwrites it.
  std::map<std::string, size_t> flooded;

  asio::awaitable<void> session(tcp::socket socket) {
    try {
      beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      beast::flat_buffer buffer;
      http::request<http::empty_body> req;
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);
      Request seen;
      seen.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        // The unsigned char step matters, because tolower is undefined for negative values.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers[name] = std::string(f.value());
      }
      Reply reply = status(404, "nicht da\n");
      {
        std::lock_guard lk(mu);
        // Logged before anything is sent, so a client that has its answer finds the request in the
        // log, and a hung one is logged too.
        requests.push_back(seen);
        // The whole target must match, query included: a reply set for "/a" does not serve
        // "/a?x=1".
        auto it = replies.find(seen.target);
        if (it != replies.end()) reply = it->second;
      }
      if (reply.fault == Fault::Hang) {
        // Waiting on a timer keeps the socket open without blocking the thread, so other
        // connections are still served.
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await t.async_wait(asio::use_awaitable);
        co_return;
      }
      if (reply.fault == Fault::Flood) {
        // Little in flight, so that the count says what the client took.
        int small = 64 * 1024;
        // The cast suits both systems: POSIX takes a void pointer, Windows a char pointer.
        ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
                     sizeof small);
        // Short pieces are joined so that each write carries at least 64 KiB: a 10-byte piece
        // gives 65540 bytes. The piece must not be empty, or the block never grows.
        std::string block;
        while (block.size() < 64 * 1024) block += reply.flood;
        beast::error_code ec;
        // The error goes into ec instead of being thrown, so the byte count survives the client
        // hanging up.
        size_t sent =
            co_await asio::async_write(stream, asio::buffer(reply.body), asio::redirect_error(asio::use_awaitable, ec));
        // The cap is tested before each block, so the total can pass it by up to one block.
        while (!ec && sent < kFloodCap) {
          sent +=
              co_await asio::async_write(stream, asio::buffer(block), asio::redirect_error(asio::use_awaitable, ec));
        }
        std::lock_guard lk(mu);
        flooded[seen.target] = sent;
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.prepare_payload();
      res.keep_alive(false);
      if (reply.fault == Fault::CutBody) {
        // An empty-body header lets the announced length differ from what follows: cut("abcdef",
        // 2) announces 6 bytes and sends 2. cutAt must not exceed the body size.
        http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
        head.content_length(reply.body.size());
        http::response_serializer<http::empty_body> sr{head};
        co_await http::async_write_header(stream, sr, asio::use_awaitable);
        co_await asio::async_write(stream, asio::buffer(reply.body.data(), reply.cutAt), asio::use_awaitable);
        beast::get_lowest_layer(stream).close();  // no TLS close: the body just stops
        co_return;
      }
      co_await http::async_write(stream, res, asio::use_awaitable);
      beast::error_code ec;
      beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ec);
    } catch (const std::exception&) {
      // a client that gave up or refused the certificate
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(ioc, session(std::move(s)), asio::detached);
    }
  }
};

TestServer::TestServer(const TestCert& ca) : TestServer(ca, makeServerCert(ca, {"IP:127.0.0.1", "DNS:localhost"})) {}

TestServer::TestServer(const TestCert& ca, const TestCert& serverCert) : impl_(std::make_unique<Impl>()) {
  // The server's own certificate has to come first in the chain, followed by its issuer.
  std::string chain = serverCert.certPEM + ca.certPEM;
  impl_->tls.use_certificate_chain(asio::buffer(chain));
  impl_->tls.use_private_key(asio::buffer(serverCert.keyPEM), ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when there is no work.
  asio::co_spawn(impl_->ioc, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TestServer::~TestServer() {
  // The accept loop never ends by itself, so join would wait forever without this stop.
  impl_->ioc.stop();
  impl_->thread.join();
}

void TestServer::set(const std::string& path, Reply reply) {
  std::lock_guard lk(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestServer::Request> TestServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::optional<size_t> TestServer::flooded(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->flooded.find(path);
  if (it == impl_->flooded.end()) return std::nullopt;
  return it->second;
}
