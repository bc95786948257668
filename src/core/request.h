#pragma once
// One HTTP request as the server reads and answers it, over any stream: the node's
// TLS stream, or one in memory for tests and fuzzing. A stream here has Beast's
// async_read_some and async_write_some, expiresAfter and expiresNever (deadlines that
// close it), and close() (at once, without a word).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/trace.h"
#include "core/neterror.h"
#include "core/protocol.h"

namespace core {

namespace reqdetail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
}  // namespace reqdetail

// What a sender can make the server hold, whatever it sends. Bodies are streamed or
// capped by their own limits; these bound everything else.

// A request's header.
inline constexpr size_t kMaxHeader = 64 * 1024;
// What the parser holds beside the body: a header, chunk size lines with their
// extensions, the trailer. Past it the connection is closed.
inline constexpr size_t kMaxBuffered = 256 * 1024;
// What one read of an offer's body takes.
inline constexpr size_t kOfferReadChunk = 64 * 1024;
// Offer bodies past this size (only offers with folders grow so large) are read by at most
// kMaxLargeOffers requests at once: each may hold tens of MiB until it is decoded.
inline constexpr size_t kMaxPlainOfferBody = 2 * 1024 * 1024;
inline constexpr int kMaxLargeOffers = 4;
// What a sender reads when the large offers' places are all taken.
inline constexpr char kLargeOffersBusy[] =
    "Der Empfänger nimmt gerade andere große Angebote an; bitte gleich noch einmal.";

// One of the kMaxLargeOffers places, held until this goes.
class LargeOfferPlace {
 public:
  LargeOfferPlace() = default;
  LargeOfferPlace(const LargeOfferPlace&) = delete;
  LargeOfferPlace& operator=(const LargeOfferPlace&) = delete;
  ~LargeOfferPlace();
  // Takes a place unless this holds one; false when none is free.
  bool take();

 private:
  bool held_ = false;
};

using RequestParser = reqdetail::http::request_parser<reqdetail::http::buffer_body>;

// The first value of key in a request target's query, form-decoded; "" when missing.
std::string queryValue(std::string_view target, std::string_view key);

// A request body is framed by chunked alone: any other transfer coding (gzip with a
// length, or before chunked) is one this server cannot undo, and its length would
// frame something else than the sender meant.
bool transferCodingServed(const reqdetail::http::fields& h);

// An offer's body as the receiver takes it: the first JSON value decoded, with what the
// receiver knows better than the sender (who sent it, from where) and texts safe to show.
base::Result<Offer> offerFromBody(std::string_view body, const std::string& fingerprint, const std::string& remoteHost);

// A connection's read buffer. Beast reads at most the buffer's free capacity at a time:
// a roomy buffer lets one read take a whole TLS record instead of 512-byte slices of it.
// Its limit bounds what the parser holds beside the body.
inline reqdetail::beast::flat_buffer requestBuffer() {
  reqdetail::beast::flat_buffer buffer(kMaxBuffered);
  buffer.reserve(64 * 1024);
  return buffer;
}

// Reads the header of a connection's next request into parser, within the limits. A
// kept-alive connection (not the first request) waits up to idle for its first bytes;
// the header then has up to header to arrive. remoteHost is for the trace.
template <class Stream>
boost::asio::awaitable<boost::beast::error_code> readRequestHeader(Stream& stream,
                                                                   reqdetail::beast::flat_buffer& buffer,
                                                                   RequestParser& parser, bool first,
                                                                   std::chrono::steady_clock::duration idle,
                                                                   std::chrono::steady_clock::duration header,
                                                                   const std::string& remoteHost) {
  namespace asio = reqdetail::asio;
  namespace http = reqdetail::http;
  boost::beast::error_code ec;
  if (!first && buffer.size() == 0) {
    stream.expiresAfter(idle);
    const size_t n =
        co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The end of an idle connection is its usual end; anything else is worth a line.
      if (!linkLost(ec) && ec != asio::error::operation_aborted)
        base::trace("server", "idle connection from {} ended: {}", remoteHost, ec.message());
      co_return ec;
    }
    buffer.commit(n);
  }
  stream.expiresAfter(header);
  parser.body_limit(boost::none);
  parser.header_limit(kMaxHeader);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec && ec != http::error::bad_transfer_encoding)
    base::trace("server", "request header from {} not read: {}", remoteHost, ec.message());
  co_return ec;
}

// The reply to a header whose body framing is unknown (chunked twice, say): the sender is
// told, and nothing more on the connection is read as a request.
template <class Stream>
boost::asio::awaitable<void> refuseFraming(Stream& stream) {
  namespace asio = reqdetail::asio;
  namespace http = reqdetail::http;
  http::response<http::string_body> res{http::status::bad_request, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = "Bad Request\n";
  res.keep_alive(false);
  res.prepare_payload();
  boost::beast::error_code ignored;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ignored));
}

// One request on a connection: the header is read, the body is not.
template <class Stream>
struct BasicRequest {
  BasicRequest(Stream& s, reqdetail::beast::flat_buffer& b, RequestParser& p, std::string host)
      : stream(s), buffer(b), parser(p), remoteHost(std::move(host)) {
    namespace http = reqdetail::http;
    const auto& h = parser.get();
    if (h.version() != 11) keepAlive = false;
    expectsContinue =
        h.version() == 11 && !parser.is_done() && boost::beast::iequals(h[http::field::expect], "100-continue");
    if (!parser.chunked() && parser.content_length()) bodyLeft = *parser.content_length();
  }

  Stream& stream;
  reqdetail::beast::flat_buffer& buffer;
  RequestParser& parser;
  std::string remoteHost;
  bool keepAlive = true;  // false once the body is left unread or the reply says close
  // The client sent "Expect: 100-continue" and waits for a "100 Continue" before it
  // sends the body; it goes out when the body is first read.
  bool expectsContinue = false;
  // A body of stated length is read straight from the stream into the caller's
  // buffer, past the parser (which would copy it through its own buffer): the bytes
  // still to come. Unset for a chunked body, which the parser reads.
  std::optional<uint64_t> bodyLeft{};

  // The whole body is read (or there is none).
  bool bodyDone() const { return bodyLeft ? *bodyLeft == 0 : parser.is_done(); }
  // After the reply the connection can take the next request; when the body is not
  // done it is closed instead, lingering.
  bool reusable() const { return bodyDone() && keepAlive && parser.get().keep_alive(); }

  const reqdetail::http::request<reqdetail::http::buffer_body>& header() const { return parser.get(); }
  // queryValue of the request's target.
  std::string query(std::string_view key) const {
    const auto& t = header().target();
    return queryValue(std::string_view(t.data(), t.size()), key);
  }

  // Reads up to size bytes of the body; 0 at its end. Fails on a broken body.
  boost::asio::awaitable<size_t> readSome(char* data, size_t size, boost::beast::error_code& ec) {
    namespace asio = reqdetail::asio;
    namespace http = reqdetail::http;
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
        stream.close();
      }
      const size_t n = size - parser.get().body().size;
      if (ec || n > 0) co_return n;
    }
    co_return 0;
  }

  boost::asio::awaitable<size_t> readStated(char* data, size_t size, boost::beast::error_code& ec) {
    namespace asio = reqdetail::asio;
    namespace http = reqdetail::http;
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

  // A JSON reply: Content-Type "application/json", the value and a line feed.
  boost::asio::awaitable<void> replyJSON(reqdetail::http::status status, const std::string& json) {
    reqdetail::http::response<reqdetail::http::string_body> res{status, 11};
    res.set(reqdetail::http::field::content_type, "application/json");
    res.body() = json + "\n";
    co_await reply(res);
  }

  boost::asio::awaitable<void> replyPlain(reqdetail::http::status status, const std::string& text,
                                          const char* allow = nullptr) {
    namespace http = reqdetail::http;
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    if (allow) res.set(http::field::allow, allow);
    res.body() = text;
    co_await reply(res);
  }

  // Sends res, saying whether the connection stays open. A HEAD request gets the header
  // alone, with the length a GET would get: a body after it would be read as the next reply.
  boost::asio::awaitable<void> reply(reqdetail::http::response<reqdetail::http::string_body>& res) {
    namespace asio = reqdetail::asio;
    namespace http = reqdetail::http;
    if (!bodyDone()) keepAlive = false;
    res.keep_alive(keepAlive && header().keep_alive());
    res.prepare_payload();
    boost::beast::error_code ec;
    if (header().method() == http::verb::head) {
      http::response<http::empty_body> head{res.base()};
      co_await http::async_write(stream, head, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    // The sender is gone or its connection broke before the reply went out.
    if (ec) base::trace("server", "reply to {} not sent: {}", remoteHost, ec.message());
  }
};

// The offer in a request's body: at most kMaxOfferBody bytes are read, then offerFromBody.
template <class Stream>
boost::asio::awaitable<base::Result<Offer>> readOffer(BasicRequest<Stream>& req, const std::string& fingerprint) {
  std::string body;
  boost::beast::error_code ec;
  std::vector<char> chunk(kOfferReadChunk);
  LargeOfferPlace large;
  while (body.size() < kMaxOfferBody) {
    const size_t want = std::min(chunk.size(), kMaxOfferBody - body.size());
    const size_t n = co_await req.readSome(chunk.data(), want, ec);
    if (ec) break;  // a broken body does not decode; the reply may still reach the sender
    if (n == 0) break;
    if (body.size() + n > kMaxPlainOfferBody && !large.take()) co_return base::fail(kLargeOffersBusy);
    body.append(chunk.data(), n);
  }
  if (ec) {
    base::trace("server", "offer body from {} broken: {}", req.remoteHost, ec.message());
    co_return base::fail("ungültiges Angebot");
  }
  co_return offerFromBody(body, fingerprint, req.remoteHost);
}

}  // namespace core
