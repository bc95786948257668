// The node's HTTPS server: accepting, TLS, reading headers within their limits,
// routing, and busy tracking for a graceful stop.

#include "core/server.h"
#include "base/trace.h"
#include "core/neterror.h"
#include "core/sockopt.h"
#include "core/tls.h"

namespace core {

int connectionCap(int descriptors) {
  const int reserve = std::max(96, descriptors / 4);
  return std::clamp((descriptors - reserve) / 2, 8, kMaxConnections);
}

Server::Server(ServerParts parts, asio::io_context& acceptIo)
    : node(std::move(parts)),
      maxConnections(node.limits.maxConnections > 0 ? node.limits.maxConnections : connectionCap(descriptorLimit())) {
  acceptor.emplace(asio::make_strand(acceptIo));
}

base::Status Server::listen(int port) {
  beast::error_code ec;
  // Both IPv6 and IPv4 on one socket where the system has IPv6; IPv4 alone otherwise.
  acceptor->open(tcp::v6(), ec);
  if (!ec) {
    acceptor->set_option(asio::ip::v6_only(false), ec);
    prepareListener(*acceptor, ec);
    acceptor->bind(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)), ec);
    if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied) {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
  }
  if (!acceptor->is_open()) {
    acceptor->open(tcp::v4(), ec);
    if (!ec) prepareListener(*acceptor, ec);
    if (!ec) acceptor->bind(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)), ec);
  }
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor->close(ignored);
    return base::fail(base::Error(ec.message()));
  }
  return {};
}

void Server::start(std::chrono::milliseconds pause) {
  spawn(acceptor->get_executor(), acceptLoop(pause), "Verbindungsannahme", [this](const std::string&) {
    // Runs on the acceptor's strand, as shutdown's close does.
    if (!acceptor->is_open()) return;
    {
      std::lock_guard lk(mu);
      if (stopping) return;
    }
    start(std::chrono::milliseconds(100));  // a pause, so a throw that repeats does not spin
  });
}

void Server::failOwned(const Owned& owned, const std::string& what) {
  if (!owned.session.empty()) node.sessions.close(owned.session);
  if (owned.transfer) node.records.fail(owned.transfer, thrownError(what));
}

asio::awaitable<void> Server::acceptLoop(std::chrono::milliseconds first) {
  asio::steady_timer pause(acceptor->get_executor());
  if (first.count() > 0) {
    beast::error_code ec;
    pause.expires_after(first);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    beast::error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(asio::make_strand(node.nextIo()),
                                                       asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      base::trace("server", "accept failed: {}", ec.message());
      // Out of file descriptors or similar: not the end, but no busy loop either.
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    auto addr = sock.remote_endpoint(ec).address();
    if (ec) {  // gone already
      base::trace("server", "a connection went before it was seen: {}", ec.message());
      continue;
    }
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
      addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    auto ex = sock.get_executor();
    uint64_t id = 0;
    bool refused = false;
    {
      // One host must not use up the process's descriptors, nor must all hosts: a
      // connection that has not finished its handshake makes room for a new one, so
      // sockets that never handshake cannot lock out those that do.
      std::lock_guard lk(mu);
      const bool addressFull = perAddress[addr] >= kMaxConnsPerAddress;
      if (addressFull || (open >= maxConnections && !dropHandshaking())) {
        if (perAddress[addr] == 0) perAddress.erase(addr);
        sock.close(ec);
        refused = true;
      } else {
        ++perAddress[addr];
        ++open;
        id = nextConn++;
        conns[id] = Conn{{}, ex, true};
      }
    }
    if (refused) {
      base::trace("server", "connection from {} refused: no place left", addr.to_string());
      continue;
    }
    // A sender that vanishes without a word is noticed by the keep-alive probes, and a
    // reply that is never acknowledged by the user timeout.
    tuneConnection(sock, node.limits.tcpUserTimeout);
    auto owned = std::make_shared<Owned>();
    try {
      spawn(ex, serve(std::move(sock), addr, id, owned), "Verbindung",
            [this, owned](const std::string& what) { failOwned(*owned, what); });
    } catch (const std::exception&) {
      // Out of memory: this connection is refused, the loop goes on.
      base::trace("server", "connection from {} not served: out of memory", addr.to_string());
      std::lock_guard lk(mu);
      forget(addr, id);
    }
  }
}

bool Server::dropHandshaking() {
  for (auto& [id, c] : conns) {
    if (!c.handshaking || c.dropped) continue;
    c.dropped = true;
    closeStream(c);
    return true;
  }
  return false;
}

void Server::forget(const asio::ip::address& addr, uint64_t id) {
  if (conns.erase(id) == 0) return;  // given back already
  if (--perAddress[addr] <= 0) perAddress.erase(addr);
  --open;
  idle.notify_all();
}

void Server::closeStream(const Conn& c) {
  asio::post(c.ex, [weak = c.stream] {
    if (auto s = weak.lock()) {
      beast::error_code ignored;
      s->socket().shutdown(tcp::socket::shutdown_both, ignored);
      s->socket().close(ignored);
    }
  });
}

void Server::setBusy(uint64_t id, bool busy) {
  std::lock_guard lk(mu);
  auto it = conns.find(id);
  if (it == conns.end()) return;
  it->second.busy = busy;
  if (!busy) {
    if (stopping) closeStream(it->second);
    idle.notify_all();
  }
}

void Server::shutdown(std::chrono::milliseconds grace) {
  asio::post(acceptor->get_executor(), [this] {
    beast::error_code ignored;
    acceptor->close(ignored);
  });
  std::unique_lock lk(mu);
  stopping = true;
  for (auto& [id, c] : conns) {
    if (!c.busy) closeStream(c);
  }
  idle.wait_for(lk, grace, [&] {
    for (auto& [id, c] : conns) {
      if (c.busy) return false;
    }
    return true;
  });
  for (auto& [id, c] : conns) closeStream(c);
}

namespace {

// A connection's place in the server: gives back its address's count and its
// registration however the connection's task ends.
struct Registered {
  Server& s;
  asio::ip::address addr;
  uint64_t id;
  ~Registered() {
    std::lock_guard lk(s.mu);
    s.forget(addr, id);
  }
};

}  // namespace

asio::awaitable<void> Server::serve(tcp::socket sock, asio::ip::address remote, uint64_t id,
                                    std::shared_ptr<Owned> owned) {
  Registered reg{*this, remote, id};
  auto stream = std::make_shared<TlsStream>(std::move(sock), node.tls);
  {
    std::lock_guard lk(mu);
    auto it = conns.find(id);
    if (stopping || it == conns.end() || it->second.dropped) co_return;
    it->second.stream = stream;
  }

  beast::error_code ec;
  const std::string remoteHost = remote.to_string();
  stream->expiresAfter(node.limits.headerTimeout);
  co_await stream->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    base::trace("server", "TLS handshake with {} failed: {}", remoteHost, ec.message());
    co_return;
  }
  {
    std::lock_guard lk(mu);
    auto it = conns.find(id);
    if (it == conns.end() || it->second.dropped) co_return;
    it->second.handshaking = false;
  }
  const std::string fingerprint = peerFingerprint(stream->native_handle());

  beast::flat_buffer buffer = requestBuffer();
  for (bool first = true;; first = false) {
    setBusy(id, false);
    RequestParser parser;
    ec = co_await readRequestHeader(*stream, buffer, parser, first, node.limits.idleTimeout, node.limits.headerTimeout,
                                    remoteHost);
    if (ec == http::error::bad_transfer_encoding) {
      co_await refuseFraming(*stream);
      co_await lingeringClose(*stream, buffer);
      co_return;
    }
    if (ec) break;
    {
      std::lock_guard lk(mu);
      if (stopping) break;
    }
    setBusy(id, true);
    stream->expiresNever();
    Request req{{*stream, buffer, parser, remoteHost}, fingerprint, *owned};
    co_await route(req);
    *owned = {};  // the request is answered: what it owned has its own state now
    if (!req.bodyDone()) {
      co_await lingeringClose(*stream, buffer);
      co_return;
    }
    if (!req.reusable()) break;
  }
  beast::error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream->socket().close(ignored);
}

asio::awaitable<void> Server::lingeringClose(TlsStream& stream, beast::flat_buffer& buffer) {
  // The reply went out before the body was read. Closing now would reset the
  // connection and could destroy the reply before the sender reads it; so stop
  // sending and swallow what still comes, within bounds.
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expiresAfter(std::chrono::seconds(2));  // closes the socket, which ends the reads
  size_t drained = 0;
  while (!ec && drained < (8u << 20)) {
    buffer.clear();
    drained += co_await stream.socket().async_read_some(buffer.prepare(64 * 1024),
                                                        asio::redirect_error(asio::use_awaitable, ec));
  }
  stream.socket().close(ec);
}

asio::awaitable<void> Server::route(Request& req) {
  const auto& h = req.header();
  if (!transferCodingServed(h)) {
    req.keepAlive = false;
    co_await req.replyPlain(http::status::bad_request, "Bad Request\n");
    co_return;
  }
  std::string_view target(h.target().data(), h.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  const http::verb m = h.method();
  struct Route {
    std::string_view path;
    http::verb method;
    asio::awaitable<void> (Server::*handler)(Request&);
    const char* allow;
  };
  static const Route routes[] = {
      {kInfoPath, http::verb::get, &Server::handleInfo, "GET, HEAD"},
      {kOfferPath, http::verb::post, &Server::handleOffer, "POST"},
      {kFilePath, http::verb::put, &Server::handleFile, "PUT"},
      {kCancelPath, http::verb::post, &Server::handleCancel, "POST"},
  };
  for (const Route& r : routes) {
    if (path != r.path) continue;
    if (m == r.method || (r.method == http::verb::get && m == http::verb::head)) {
      co_await (this->*r.handler)(req);
    } else {
      const std::string text = "Method Not Allowed\n";
      co_await req.replyPlain(http::status::method_not_allowed, text, r.allow);
    }
    co_return;
  }
  const std::string text = "404 page not found\n";
  co_await req.replyPlain(http::status::not_found, text);
}

template struct BasicRequest<TlsStream>;

}  // namespace core
