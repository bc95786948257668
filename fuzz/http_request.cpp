// The bytes of one HTTPS connection after TLS, read by the server's own request code
// (core/request.h) over an in-memory stream: request heads within the limits, then the
// bodies as the routes take them (the offer through readOffer, the file route's query and
// body through readSome, cancel), request after request while the connection stays open.
// Invariants: nothing crashes, throws, leaks or grows past its limits: a head is at most
// the header limit; an offer takes at most 2 MiB of a stated body; a stated body's bytes
// read and left add up to its length, and one the parser calls complete has exactly its
// Content-Length; decoded offers carry who sent them and names and texts within the
// receiver's limits; every reply is well-formed HTTP, and it promises to keep the
// connection open exactly when the server goes on reading it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "check.h"
#include "core/request.h"
#include "core/safename.h"
#include "support/memory_stream.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr int kMaxRequests = 32;
const std::string kFingerprint(64, 'a');
const std::string kRemote = "192.0.2.7";

using Wire = support::MemoryStream;
using Request = core::BasicRequest<Wire>;

void checkClipped(const std::string& text, size_t limit) {
  const std::u32string cps = base::decodeUtf8(text);
  FUZZ_CHECK(base::encodeUtf8(cps) == text);
  FUZZ_CHECK(cps.size() <= limit);
  for (char32_t c : cps) FUZZ_CHECK(c >= 32 && c != 127);
}

void checkStated(const Request& req) {
  if (!req.bodyLeft) return;
  FUZZ_CHECK(req.parser.content_length() && *req.bodyLeft <= *req.parser.content_length());
}

asio::awaitable<void> offerRoute(Request& req) {
  const uint64_t before = req.bodyLeft.value_or(0);
  auto offer = co_await core::readOffer(req, kFingerprint);
  checkStated(req);
  if (req.bodyLeft) FUZZ_CHECK(before - *req.bodyLeft <= core::kMaxOfferBody);
  if (!offer) {
    FUZZ_CHECK(!offer.error().text().empty());
    core::offerReply r;
    r.Error = "ungültiges Angebot";
    const std::string json = core::encodeReply(r);
    co_await req.replyJSON(http::status::bad_request, json);
    co_return;
  }
  FUZZ_CHECK(offer->Fingerprint == kFingerprint && offer->Addr == kRemote);
  FUZZ_CHECK(!offer->From.Name.empty());
  checkClipped(offer->From.Name, 64);
  checkClipped(offer->From.OS, 16);
  checkClipped(offer->From.Dev, 16);
  checkClipped(offer->From.Version, 32);
  for (const auto& f : offer->Files) {
    FUZZ_CHECK(!f.Name.empty() && f.Name.find('/') == std::string::npos && f.Name.find('\\') == std::string::npos);
    FUZZ_CHECK(core::SafeName(f.Name) == f.Name);
  }
  const std::string json = "{}";
  co_await req.replyJSON(http::status::ok, json);
}

// The file route: its query, then the body through a fixed buffer as receive reads it.
asio::awaitable<void> fileRoute(Request& req) {
  const auto& t = req.header().target();
  const std::string_view target(t.data(), t.size());
  const std::string sid = req.query("s");
  const std::string fid = req.query("f");
  FUZZ_CHECK(sid.size() <= target.size() && fid.size() <= target.size());
  const auto length = req.parser.content_length();
  std::vector<char> piece(16 * 1024);
  uint64_t copied = 0;
  beast::error_code ec;
  for (;;) {
    const size_t n = co_await req.readSome(piece.data(), piece.size(), ec);
    FUZZ_CHECK(n <= piece.size());
    copied += n;
    checkStated(req);
    if (req.bodyLeft) FUZZ_CHECK(copied + *req.bodyLeft == *length);
    if (ec || n == 0) break;
  }
  if (!ec && req.bodyDone() && length) FUZZ_CHECK(copied == *length);
  if (!req.bodyDone()) req.keepAlive = false;
  const std::string json = "{}";
  co_await req.replyJSON(ec ? http::status::bad_request : http::status::ok, json);
}

// The replies written since `from`: each parses; interim ones come before one final
// reply, which says keep-alive exactly when the connection goes on.
void checkReplies(const std::string& out, size_t from, bool head, bool goesOn) {
  std::string_view rest = std::string_view(out).substr(from);
  for (;;) {
    http::response_parser<http::string_body> p;
    p.skip(head);
    beast::error_code ec;
    size_t used = 0;
    while (!p.is_done()) {
      const size_t n = p.put(asio::buffer(rest.data() + used, rest.size() - used), ec);
      used += n;
      if (ec == http::error::need_more && used == rest.size()) {
        p.put_eof(ec);
        break;
      }
      if (ec && ec != http::error::need_more) break;
      if (n == 0 && !p.is_done()) break;
    }
    FUZZ_CHECK(!ec && p.is_done());
    rest.remove_prefix(used);
    if (p.get().result_int() / 100 == 1) continue;
    FUZZ_CHECK(rest.empty());
    FUZZ_CHECK(p.get().keep_alive() == goesOn);
    return;
  }
}

asio::awaitable<void> connection(Wire& wire) {
  beast::flat_buffer buffer = core::requestBuffer();
  for (int i = 0; i < kMaxRequests; ++i) {
    core::RequestParser parser;
    const size_t headStart = wire.pos - buffer.size();
    const auto idle = std::chrono::seconds(60);
    const auto headerTime = std::chrono::seconds(10);
    const beast::error_code ec =
        co_await core::readRequestHeader(wire, buffer, parser, i == 0, idle, headerTime, kRemote);
    if (ec == http::error::bad_transfer_encoding) {
      const size_t from = wire.written.size();
      co_await core::refuseFraming(wire);
      checkReplies(wire.written, from, false, false);
      co_return;
    }
    if (ec) co_return;
    FUZZ_CHECK(wire.pos - buffer.size() - headStart <= core::kMaxHeader);

    Request req(wire, buffer, parser, kRemote);
    checkStated(req);
    const size_t from = wire.written.size();
    const auto& h = req.header();
    const std::string_view target(h.target().data(), h.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (!core::transferCodingServed(h)) {
      req.keepAlive = false;
      const std::string text = "Bad Request\n";
      co_await req.replyPlain(http::status::bad_request, text);
    } else if (path == core::kInfoPath && (h.method() == http::verb::get || h.method() == http::verb::head)) {
      const std::string json = "{}";
      co_await req.replyJSON(http::status::ok, json);
    } else if (path == core::kOfferPath && h.method() == http::verb::post) {
      co_await offerRoute(req);
    } else if (path == core::kFilePath && h.method() == http::verb::put) {
      co_await fileRoute(req);
    } else if (path == core::kCancelPath && h.method() == http::verb::post) {
      FUZZ_CHECK(req.query("s").size() <= target.size());
      const std::string json = "{}";
      co_await req.replyJSON(http::status::ok, json);
    } else {
      const std::string text = "404 page not found\n";
      co_await req.replyPlain(http::status::not_found, text);
    }
    if (!wire.closed) checkReplies(wire.written, from, h.method() == http::verb::head, req.reusable());
    if (!req.reusable()) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  asio::io_context io;
  // The first byte chooses how the bytes arrive: in pieces of 1 to 255 bytes, or all at once.
  Wire wire{io.get_executor(),
            std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
            data[0] == 0 ? size : data[0],
            0,
            false,
            {}};
  asio::co_spawn(io, connection(wire), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);  // the server's readers throw nothing
  });
  io.run();
  return 0;
}
