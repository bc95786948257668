// The node's HTTPS server: accepting, TLS, reading headers within their limits,
// routing, and busy tracking for a graceful stop.

#include <boost/url.hpp>

#include "base/trace.h"
#include "core/neterror.h"
#include "core/server.h"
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

  // Beast reads at most the buffer's free capacity at a time: a roomy buffer lets one
  // read take a whole TLS record instead of 512-byte slices of it. Its limit bounds
  // what the parser holds beside the body.
  beast::flat_buffer buffer(kMaxBuffered);
  buffer.reserve(64 * 1024);
  for (bool first = true;; first = false) {
    setBusy(id, false);
    if (!first && buffer.size() == 0) {
      // Idle keep-alive: wait for the next request's first bytes.
      stream->expiresAfter(node.limits.idleTimeout);
      size_t n = co_await stream->async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // The end of an idle connection is its usual end; anything else is worth a line.
        if (!linkLost(ec) && ec != asio::error::operation_aborted)
          base::trace("server", "idle connection from {} ended: {}", remoteHost, ec.message());
        break;
      }
      buffer.commit(n);
    }
    stream->expiresAfter(node.limits.headerTimeout);
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(kMaxHeader);
    co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::bad_transfer_encoding) {
      // Chunked twice, say: the body's framing is unknown, so the sender is told and
      // nothing more is read as a request.
      http::response<http::string_body> res{http::status::bad_request, 11};
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "Bad Request\n";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(*stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_await lingeringClose(*stream, buffer);
      co_return;
    }
    if (ec) {
      base::trace("server", "request header from {} not read: {}", remoteHost, ec.message());
      break;
    }
    {
      std::lock_guard lk(mu);
      if (stopping) break;
    }
    setBusy(id, true);
    stream->expiresNever();
    Request req{*stream, buffer, parser, fingerprint, remoteHost, *owned};
    if (parser.get().version() != 11) req.keepAlive = false;
    req.expectsContinue = parser.get().version() == 11 && !parser.is_done() &&
                          beast::iequals(parser.get()[http::field::expect], "100-continue");
    if (!parser.chunked() && parser.content_length()) req.bodyLeft = *parser.content_length();
    co_await route(req);
    *owned = {};  // the request is answered: what it owned has its own state now
    if (!req.bodyDone()) {
      co_await lingeringClose(*stream, buffer);
      co_return;
    }
    if (!req.keepAlive || !parser.get().keep_alive()) break;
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

namespace {

// A request body is framed by chunked alone: any other transfer coding (gzip with a
// length, or before chunked) is one this server cannot undo, and its length would
// frame something else than the sender meant.
bool transferCodingServed(const http::fields& h) {
  int count = 0;
  const auto [first, last] = h.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (++count > 1 || !beast::iequals(v, "chunked")) return false;
  }
  return true;
}

}  // namespace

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

// ---- request helpers ----

std::string Request::query(std::string_view key) const {
  const auto& t = header().target();
  return queryValue(std::string_view(t.data(), t.size()), key);
}

std::string queryValue(std::string_view target, std::string_view key) {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return "";
  for (auto p : u->params(boost::urls::encoding_opts(true))) {
    if (p.key == key) return p.has_value ? std::string(p.value) : "";
  }
  return "";
}

asio::awaitable<size_t> Request::readSome(char* data, size_t size, beast::error_code& ec) {
  if (expectsContinue) {
    // curl, for one, waits a second for this before it sends a larger body.
    expectsContinue = false;
    http::response<http::empty_body> interim{http::status::continue_, 11};
    co_await http::async_write(stream, interim, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return 0;
  }
  if (bodyLeft) co_return co_await readStated(data, size, ec);
  // A read may end on a chunk header without body bytes; go on until there are some.
  while (!parser.is_done()) {
    parser.get().body().data = data;
    parser.get().body().size = size;
    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::buffer_overflow) {
      // Endless chunk lines or trailer: no reply, no lingering, the connection ends.
      base::trace("server", "body framing from {} too long: connection closed", remoteHost);
      beast::error_code ignored;
      stream.socket().close(ignored);
    }
    const size_t n = size - parser.get().body().size;
    if (ec || n > 0) co_return n;
  }
  co_return 0;
}

asio::awaitable<size_t> Request::readStated(char* data, size_t size, beast::error_code& ec) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, *bodyLeft));
  if (want == 0) co_return 0;
  size_t n = 0;
  if (buffer.size() > 0) {
    // What came with the header first.
    n = asio::buffer_copy(asio::buffer(data, want), buffer.data());
    buffer.consume(n);
  } else {
    n = co_await stream.async_read_some(asio::buffer(data, want), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the connection inside the body, in the parser's words.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) ec = http::error::partial_message;
  }
  *bodyLeft -= n;
  co_return n;
}

namespace {

// The sender is gone or its connection broke before the reply went out.
void traceUnsent(const Request& req, const beast::error_code& ec) {
  if (ec) base::trace("server", "reply to {} not sent: {}", req.remoteHost, ec.message());
}

}  // namespace

asio::awaitable<void> Request::replyJSON(http::status status, const std::string& json) {
  if (!bodyDone()) keepAlive = false;
  beast::error_code ec;
  if (header().method() == http::verb::head) {
    http::response<http::empty_body> res{status, 11};
    res.set(http::field::content_type, "application/json");
    res.content_length(json.size() + 1);
    res.keep_alive(keepAlive && header().keep_alive());
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    traceUnsent(*this, ec);
    co_return;
  }
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = json + "\n";
  res.keep_alive(keepAlive && header().keep_alive());
  res.prepare_payload();
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  traceUnsent(*this, ec);
}

asio::awaitable<void> Request::replyPlain(http::status status, const std::string& text, const char* allow) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  if (allow) res.set(http::field::allow, allow);
  res.body() = text;
  if (!bodyDone()) keepAlive = false;
  res.keep_alive(keepAlive && header().keep_alive());
  res.prepare_payload();
  beast::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  traceUnsent(*this, ec);
}

}  // namespace core
