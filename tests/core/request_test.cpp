// The server's request code over a connection in memory: bodies, replies, keep-alive.

#include "core/request.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

#include "support/memory_stream.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Request = core::BasicRequest<support::MemoryStream>;
using Handler = std::function<asio::awaitable<void>(Request&)>;
const std::string kHost = "192.0.2.1";

// What a connection gave: the requests' targets in order, and the bytes written back.
struct Served {
  std::vector<std::string> targets;
  std::string written;
  bool reusable = false;  // of the last request
};

asio::awaitable<void> serveAll(support::MemoryStream& wire, const Handler& handler, Served& out) {
  beast::flat_buffer buffer = core::requestBuffer();
  for (bool first = true;; first = false) {
    core::RequestParser parser;
    const auto ec = co_await core::readRequestHeader(wire, buffer, parser, first, std::chrono::seconds(1),
                                                     std::chrono::seconds(1), kHost);
    if (ec) co_return;
    Request req(wire, buffer, parser, kHost);
    out.targets.emplace_back(req.header().target());
    co_await handler(req);
    out.reusable = req.reusable();
    if (!req.reusable()) co_return;
  }
}

Served serve(std::string_view input, const Handler& handler, size_t piece = 7) {
  asio::io_context io;
  support::MemoryStream wire{io.get_executor(), input, piece, 0, false, {}};
  Served out;
  asio::co_spawn(io, serveAll(wire, handler, out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  out.written = wire.written;
  return out;
}

// The replies in bytes, parsed as a client reads them; HEAD replies have no body.
std::vector<http::response<http::string_body>> replies(std::string_view bytes, const std::vector<bool>& head) {
  std::vector<http::response<http::string_body>> out;
  for (size_t i = 0; !bytes.empty(); ++i) {
    http::response_parser<http::string_body> p;
    p.skip(i < head.size() && head[i]);
    p.eager(true);
    beast::error_code ec;
    while (!ec && !p.is_done() && !bytes.empty())
      bytes.remove_prefix(p.put(asio::buffer(bytes.data(), bytes.size()), ec));
    if (ec || !p.is_done()) {
      ADD_FAILURE() << "reply " << i << " does not parse: " << ec.message() << " before " << bytes;
      break;
    }
    out.push_back(p.release());
  }
  return out;
}

asio::awaitable<void> replyJSON(Request& req) {
  const std::string json = R"({"a":1})";
  co_await req.replyJSON(http::status::ok, json);
}

asio::awaitable<void> replyPlain(Request& req) {
  const std::string text = "404 page not found\n";
  co_await req.replyPlain(http::status::not_found, text);
}

// Reads the whole body through a small buffer, then replies with what it read.
asio::awaitable<void> echoBody(Request& req) {
  std::string body;
  std::vector<char> piece(5);
  beast::error_code ec;
  for (;;) {
    const size_t n = co_await req.readSome(piece.data(), piece.size(), ec);
    body.append(piece.data(), n);
    if (ec || n == 0) break;
  }
  if (ec) body = "error: " + ec.message();
  co_await req.replyPlain(http::status::ok, body);
}

}  // namespace

// A HEAD request gets the header a GET would get, without its body: the next reply on the
// connection is read as such.
TEST(Request, HeadRepliesHaveNoBody) {
  const std::string two = "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const auto& [what, handler] :
       std::vector<std::pair<std::string, Handler>>{{"json", replyJSON}, {"plain", replyPlain}}) {
    const Served got = serve(two, handler);
    ASSERT_EQ(got.targets, (std::vector<std::string>{"/x", "/y"})) << what;
    const auto rs = replies(got.written, {true, false});
    ASSERT_EQ(rs.size(), 2u) << what << ": " << got.written;
    EXPECT_TRUE(rs[0].body().empty()) << what;
    EXPECT_EQ(rs[0][http::field::content_length], std::to_string(rs[1].body().size())) << what;
    EXPECT_EQ(rs[0][http::field::content_type], rs[1][http::field::content_type]) << what;
    EXPECT_TRUE(rs[0].keep_alive()) << what;
  }
}

// Whether a connection takes another request after a reply, and the reply says so.
TEST(Request, KeepAliveAfterBody) {
  struct Case {
    const char* what;
    std::string request;
    Handler handler;
    bool reusable;
  };
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
  const std::vector<Case> cases = {
      {"no body", "GET /g HTTP/1.1\r\nHost: h\r\n\r\n", replyJSON, true},
      {"HTTP/1.0", "GET /g HTTP/1.0\r\nHost: h\r\n\r\n", replyJSON, false},
      {"asks to close", "GET /g HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", replyJSON, false},
      {"stated body read", post + "Content-Length: 12\r\n\r\nhello world!", echoBody, true},
      {"stated body left", post + "Content-Length: 12\r\n\r\nhello world!", replyJSON, false},
      {"chunked body read", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n world!\r\n0\r\n\r\n",
       echoBody, true},
      {"chunked body left", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", replyPlain, false},
      {"empty stated body", post + "Content-Length: 0\r\n\r\n", replyJSON, true},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1, 7, 4096}) {
      const Served got = serve(c.request + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n", c.handler, piece);
      EXPECT_EQ(got.targets.size(), c.reusable ? 2u : 1u) << c.what << " in pieces of " << piece;
      const auto rs = replies(got.written, {});
      ASSERT_FALSE(rs.empty()) << c.what;
      EXPECT_EQ(rs.front().keep_alive(), c.reusable) << c.what << " in pieces of " << piece;
    }
  }
}

// A stated body is read exactly, whether it came with the header or after it, and the
// next request's bytes stay for the next request; one cut short is an error.
TEST(Request, StatedBodies) {
  struct Case {
    const char* what;
    std::string request;
    std::string body;  // as echoed back
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"whole", "PUT /f HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789a", "0123456789a", 2},
      {"expect continue", "PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", "abc", 2},
      {"cut short", "PUT /f HTTP/1.1\r\nContent-Length: 20\r\n\r\nabc", "error: partial message", 1},
  };
  for (const Case& c : cases) {
    const bool cut = c.requests == 1;
    for (size_t piece : {1, 3, 4096}) {
      const Served got =
          serve(cut ? c.request : c.request + "PUT /g HTTP/1.1\r\nContent-Length: 1\r\n\r\nz", echoBody, piece);
      EXPECT_EQ(got.targets.size(), c.requests) << c.what << " in pieces of " << piece;
      // Interim "100 Continue" first where it was asked for.
      std::vector<http::response<http::string_body>> rs = replies(got.written, {});
      std::erase_if(rs, [](const auto& r) { return r.result() == http::status::continue_; });
      ASSERT_EQ(rs.size(), c.requests) << c.what;
      EXPECT_EQ(rs[0].body(), c.body) << c.what << " in pieces of " << piece;
      if (!cut) {
        EXPECT_EQ(rs[1].body(), "z") << c.what;
      }
      EXPECT_EQ(got.written.starts_with("HTTP/1.1 100 Continue"), std::string(c.what) == "expect continue") << c.what;
    }
  }
}

// readOffer: the first JSON value of the body, with who sent it and safe names.
TEST(Request, ReadOffer) {
  const std::string json =
      R"({"from":{"name":"","os":"linux","dev":"desktop","ver":"1"},"files":[{"id":"1","name":"../../etc/passwd","size":3}]})";
  const std::string request = "POST /o HTTP/1.1\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
  static core::Offer got;
  static bool decoded;
  decoded = false;
  const Served served = serve(request, [](Request& req) -> asio::awaitable<void> {
    const std::string fingerprint(64, 'f');
    auto offer = co_await core::readOffer(req, fingerprint);
    decoded = offer.has_value();
    if (offer) got = *offer;
  });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(got.Fingerprint, std::string(64, 'f'));
  EXPECT_EQ(got.Addr, kHost);
  EXPECT_EQ(got.From.Name, "Unbekanntes Gerät");
  ASSERT_EQ(got.Files.size(), 1u);
  EXPECT_EQ(got.Files[0].Name, "passwd");
}

// Offers past the plain size are read by a few requests at once; one more is turned away
// before its body is held, and a place given back is free again.
TEST(Request, LargeOffersAreReadAFewAtATime) {
  std::string json = R"({"files":[)";
  for (int i = 0; json.size() <= core::kMaxPlainOfferBody; ++i)
    json += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","name":"f","size":1,"dir":"a"})";
  json += "]}";
  const std::string request = "POST /o HTTP/1.1\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
  static std::optional<base::Result<core::Offer>> got;
  // In pieces of 4 KiB: the body passes the plain size all the same, and the default 7
  // bytes would make some 900,000 reads, which take minutes under Wine.
  auto read = [&] {
    got.reset();
    serve(
        request,
        [](Request& req) -> asio::awaitable<void> {
          auto offer = co_await core::readOffer(req, std::string(64, 'f'));
          got = std::move(offer);
        },
        4096);
    return got.has_value() && got->has_value();
  };
  EXPECT_TRUE(read()) << (got && !got->has_value() ? got->error().text() : "");
  std::vector<std::unique_ptr<core::LargeOfferPlace>> held;
  for (int i = 0; i < core::kMaxLargeOffers; ++i) {
    held.push_back(std::make_unique<core::LargeOfferPlace>());
    ASSERT_TRUE(held.back()->take());
  }
  EXPECT_FALSE(core::LargeOfferPlace().take());
  EXPECT_FALSE(read());
  ASSERT_TRUE(got && !got->has_value());
  EXPECT_EQ(got->error().text(), core::kLargeOffersBusy);
  held.pop_back();
  EXPECT_TRUE(read());
}
