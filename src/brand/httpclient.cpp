/*
 * Fetches https addresses with GET and hands the body to the caller piece by piece. Get parses the
 * address, opens a TLS connection, sends the request and reads the header; a redirect starts over
 * with a new Conn, and the final Conn passes to an HttpResponse, whose Read draws the body. Calls
 * block: Conn::run drives the connection's own io_context on the calling thread until one
 * operation has ended. A single deadline, set in Get, covers redirects and body reads alike, and
 * cancellation from other threads is posted into that io_context.
 */
#include "brand/httpclient.h"

#include "brand/trustroots.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include <optional>

namespace brand {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Filled by the HttpClient constructor. When err is set, ctx may be missing or half set up, so Get
// looks at err before it touches ctx.
struct HttpClient::Tls {
  std::optional<ssl::context> ctx;
  std::optional<base::Error> err;  // why the context could not be made
};

namespace {
// What the parser may hold beside the body, which goes straight to the caller: the
// header (8 KiB by default), chunk lines, the trailer, and one read. Past it the
// request fails instead of growing.
constexpr size_t kMaxBuffered = 128 * 1024;
}  // namespace

// ioc must stay ahead of the resolver and the stream: members are destroyed in reverse order, and
// both are bound to it.
struct HttpResponse::Conn {
  explicit Conn(ssl::context& tls) : stream(ioc, tls) {}

  asio::io_context ioc;
  std::optional<tcp::resolver> resolver;
  beast::ssl_stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer{kMaxBuffered};
  http::response_parser<http::buffer_body> parser;
  std::string host;  // for error texts
  std::chrono::steady_clock::time_point deadline;

  // Runs the io_context until the operation started by start() has completed.
  template <class Start>
  error_code run(Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec, auto&&...) { result = ec; });
    // An io_context that has run out of work stays stopped until it is restarted, and run_one
    // would return 0 at once. The loop ends as soon as the awaited handler has run, even if others
    // are still queued.
    ioc.restart();
    while (!result && ioc.run_one() > 0) {
    }
    if (!result) return asio::error::operation_aborted;
    return *result;
  }
};

namespace {

struct Target {
  std::string host;        // as it is dialled and verified: no brackets around IPv6
  std::string port;        // decimal
  std::string hostHeader;  // host[:port] as the address writes it
  std::string path;        // origin-form request target
  bool ipLiteral = false;
};

base::Result<Target> parseTarget(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return base::fail(fmt::format("{}: ungültige Adresse", url));
  if (u->scheme_id() != boost::urls::scheme::https) {
    return base::fail(fmt::format("{}: nur „https://“-Adressen sind erlaubt", url));
  }
  Target t;
  t.host = u->host_address();
  if (t.host.empty()) return base::fail(fmt::format("{}: ungültige Adresse", url));
  t.ipLiteral = u->host_type() == boost::urls::host_type::ipv4 || u->host_type() == boost::urls::host_type::ipv6;
  t.port = u->has_port() && !u->port().empty() ? std::string(u->port()) : "443";
  t.hostHeader = std::string(u->encoded_host_and_port());
  t.path = std::string(u->encoded_target());
  if (t.path.empty()) t.path = "/";
  return t;
}

std::string statusText(const http::response_parser<http::buffer_body>& p) {
  const auto& res = p.get();
  // A server may leave the reason out; the standard text for the code then fills in, so a bare 404
  // reads "404 Not Found".
  std::string reason(res.reason());
  if (reason.empty()) reason = std::string(http::obsolete_reason(res.result()));
  return fmt::format("{} {}", res.result_int(), reason);
}

// Codes such as 300 and 304 are not followed and reach the caller as ordinary responses.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Turns a failed operation into the error the caller sees.
static base::Error opError(const base::Context& ctx, HttpResponse::Conn& c, error_code ec, std::string_view what) {
  // Asked first, because a cancelled operation fails with a general "aborted" code that would hide
  // the reason.
  if (auto why = ctx.err()) return *why;
  // The clock is checked as well as the code: when the resolver's timer runs out, the lookup ends
  // as aborted, not as a timeout.
  if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= c.deadline) {
    return base::Error(fmt::format("{}: Zeitüberschreitung", c.host), base::ErrorKind::Timeout);
  }
  if (what == "handshake") {
    // The handshake error only says that verification failed; the verify result names the cause,
    // such as an expired certificate.
    long v = SSL_get_verify_result(c.stream.native_handle());
    if (v != X509_V_OK) {
      return base::Error(fmt::format("{}: Serverzertifikat abgelehnt ({})", c.host, X509_verify_cert_error_string(v)));
    }
  }
  return base::Error(fmt::format("{}: {}", c.host, ec.message()));
}

HttpResponse::HttpResponse(std::shared_ptr<Conn> conn, base::Context ctx, base::Context::Hook hook)
    : conn_(std::move(conn)), ctx_(std::move(ctx)), hook_(std::move(hook)) {}

// Closes the socket without a TLS goodbye, so a body that was not read to its end is dropped
// without waiting for the server.
HttpResponse::~HttpResponse() {
  hook_.release();
  if (conn_) {
    error_code ignored;
    beast::get_lowest_layer(conn_->stream).socket().close(ignored);
  }
}

// Fills buf as far as the body reaches. The parser lowers body.size by what it writes, so with n =
// 1000 and 300 bytes of body left, size ends at 700 and the result is 300. Zero means that the
// body is complete or that n was 0.
base::Result<size_t> HttpResponse::Read(char* buf, size_t n) {
  Conn& c = *conn_;
  if (c.parser.is_done() || n == 0) return size_t{0};
  if (auto why = ctx_.err()) return base::fail(*why);
  auto& body = c.parser.get().body();
  body.data = buf;
  body.size = n;
  beast::get_lowest_layer(c.stream).expires_at(c.deadline);
  error_code ec = c.run([&](auto handler) { http::async_read(c.stream, c.buffer, c.parser, std::move(handler)); });
  // need_buffer only reports that buf is full while the body goes on, which is the usual end of a
  // read here.
  if (ec == http::error::need_buffer) ec = {};
  if (ec) return base::fail(opError(ctx_, c, ec, "read"));
  return n - body.size;
}

// Stops at the end of the body or at limit bytes. A longer body is cut without an error, while a
// failed read discards what was collected so far.
base::Result<std::string> HttpResponse::ReadAtMost(size_t limit) {
  std::string out;
  std::vector<char> buf(64 * 1024);
  while (out.size() < limit) {
    auto n = Read(buf.data(), std::min(buf.size(), limit - out.size()));
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

namespace {

// Resolves, connects and shakes hands, each step within the request's deadline;
// the certificate must name the address asked for.
base::Status openConnection(const base::Context& ctx, HttpResponse::Conn& c, const Target& t, const std::string& url) {
  const auto deadline = c.deadline;
  // Resolve, with the request's time limit on a timer of its own.
  tcp::resolver::results_type endpoints;
  // Kept in the connection rather than here, so that the cancellation hook set in Get can reach a
  // lookup in progress.
  c.resolver.emplace(c.ioc);
  asio::steady_timer timer(c.ioc, deadline);
  timer.async_wait([&c](error_code ec) {
    if (!ec && c.resolver) c.resolver->cancel();
  });
  error_code ec = c.run([&](auto handler) {
    c.resolver->async_resolve(t.host, t.port,
                              [&endpoints, handler](error_code e, tcp::resolver::results_type r) mutable {
                                endpoints = std::move(r);
                                handler(e);
                              });
  });
  // Cancelling only queues the timer's handler with an error. Restarting and polling runs it now,
  // so nothing from this step is left over when connecting begins.
  timer.cancel();
  c.ioc.restart();
  c.ioc.poll();
  if (ec) return base::fail(opError(ctx, c, ec, "resolve"));

  beast::get_lowest_layer(c.stream).expires_at(deadline);
  ec = c.run([&](auto handler) {
    beast::get_lowest_layer(c.stream).async_connect(
        endpoints, [handler](error_code e, const tcp::endpoint&) mutable { handler(e); });
  });
  if (ec) return base::fail(opError(ctx, c, ec, "connect"));

  // Name the server (SNI) and make OpenSSL check the certificate against the address.
  SSL* s = c.stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  // An IP literal is compared with the certificate's address entries and gets no SNI, which
  // carries DNS names only.
  if (t.ipLiteral) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str()) != 1) {
      return base::fail(fmt::format("{}: ungültige Adresse", url));
    }
  } else {
    // A wildcard must stand for a whole label: "*.example.org" can match, "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The first call only tells the server which name is wanted; the second makes verification
    // compare the certificate with it. Both have to happen before the handshake.
    if (SSL_set_tlsext_host_name(s, t.host.c_str()) != 1 || SSL_set1_host(s, t.host.c_str()) != 1) {
      return base::fail(fmt::format("{}: ungültige Adresse", url));
    }
  }
  beast::get_lowest_layer(c.stream).expires_at(deadline);
  ec = c.run([&](auto handler) { c.stream.async_handshake(ssl::stream_base::client, std::move(handler)); });
  if (ec) return base::fail(opError(ctx, c, ec, "handshake"));

  return {};
}

// Where a redirect points, made absolute; nothing when it names no usable place.
std::optional<std::string> redirectTo(const std::string& current, const http::response_parser<http::buffer_body>& p) {
  auto location = p.get().find(http::field::location);
  if (location == p.get().end()) return std::nullopt;
  auto base = boost::urls::parse_uri(current);
  auto ref = boost::urls::parse_uri_reference(location->value());
  if (!base || !ref) return std::nullopt;
  boost::urls::url next;
  if (!boost::urls::resolve(*base, *ref, next)) return std::nullopt;
  next.remove_fragment();
  return std::string(next.buffer());
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), tls_(std::make_shared<Tls>()) {
  // A failed TLS setup is kept in err instead of leaving the constructor as an exception; Get then
  // returns it on every call.
  try {
    tls_->ctx.emplace(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls_->ctx->native_handle(), TLS1_2_VERSION);
    // No system roots leaves only the extra ones: every other server then fails its check.
    (void)addSystemRoots(tls_->ctx->native_handle());
    if (!options_.ExtraRootsPEM.empty()) {
      tls_->ctx->add_certificate_authority(asio::buffer(options_.ExtraRootsPEM));
    }
    // Without this an OpenSSL client completes the handshake even when the certificate fails its
    // check.
    tls_->ctx->set_verify_mode(ssl::verify_peer);
  } catch (const boost::system::system_error& e) {
    tls_->err = base::Error(fmt::format("TLS: {}", e.code().message()));
  }
}

HttpClient::~HttpClient() = default;

base::Result<std::unique_ptr<HttpResponse>> HttpClient::Get(const base::Context& ctx, const std::string& url,
                                                            const Headers& headers) {
  if (tls_->err) return base::fail(*tls_->err);
  const auto deadline = std::chrono::steady_clock::now() + options_.Timeout;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    auto target = parseTarget(current);
    if (!target) return base::fail(target.error());
    if (auto why = ctx.err()) return base::fail(*why);

    std::shared_ptr<HttpResponse::Conn> conn;
    try {
      // Its event loop needs descriptors; without any left this request fails, not the program.
      conn = std::make_shared<HttpResponse::Conn>(*tls_->ctx);
    } catch (const std::exception& e) {
      return base::fail(base::Error(fmt::format("{}: {}", target->host, e.what())));
    }
    conn->host = target->host;
    conn->deadline = deadline;
    // Beast's default limit would break off a large download. The body goes through the caller's
    // buffer, so its length takes no memory here.
    conn->parser.body_limit(boost::none);
    // The hook and the step it posts hold the connection weakly. A strong pointer in the posted
    // step would sit in the io_context that the connection itself owns, and could keep both alive.
    std::weak_ptr<HttpResponse::Conn> weak = conn;
    // Cancellation comes from another thread: hand it to the connection's own io_context.
    base::Context::Hook hook = ctx.onCancel([weak] {
      auto c = weak.lock();
      if (!c) return;
      asio::post(c->ioc, [weak] {
        if (auto c2 = weak.lock()) {
          if (c2->resolver) c2->resolver->cancel();
          beast::get_lowest_layer(c2->stream).cancel();
        }
      });
    });
    HttpResponse::Conn& c = *conn;

    if (auto st = openConnection(ctx, c, *target, current); !st) return base::fail(st.error());

    http::request<http::empty_body> req{http::verb::get, target->path, 11};
    req.set(http::field::host, target->hostHeader);
    req.set(http::field::user_agent, "Tarnwick");
    // Set after the defaults, so a caller's header replaces a default of the same name.
    for (const auto& [name, value] : headers) req.set(name, value);
    beast::get_lowest_layer(c.stream).expires_at(deadline);
    error_code ec = c.run([&](auto handler) { http::async_write(c.stream, req, std::move(handler)); });
    if (ec) return base::fail(opError(ctx, c, ec, "write"));

    beast::get_lowest_layer(c.stream).expires_at(deadline);
    // Stops after the header; body bytes that arrived with it stay in c.buffer, where Read
    // continues.
    ec = c.run([&](auto handler) { http::async_read_header(c.stream, c.buffer, c.parser, std::move(handler)); });
    if (ec) return base::fail(opError(ctx, c, ec, "read"));

    const int status = c.parser.get().result_int();
    // Up to ten redirects are followed. An eleventh, or one without a usable Location, goes to the
    // caller with its 3xx status.
    if (isRedirect(status) && redirects < 10) {
      if (auto next = redirectTo(current, c.parser)) {
        current = *next;
        continue;  // the old connection closes with conn
      }
    }

    // The response takes the hook along, so cancelling still interrupts body reads after Get has
    // returned.
    auto res = std::make_unique<HttpResponse>(conn, ctx, std::move(hook));
    res->status_ = status;
    res->statusText_ = statusText(c.parser);
    return res;
  }
}

}  // namespace brand
