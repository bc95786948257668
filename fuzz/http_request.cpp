// The bytes of one HTTPS connection after TLS, read as the server reads them: request
// heads within the server's limits, then the bodies as the routes take them (the offer
// JSON, the file route's query and body, cancel), request after request while the
// connection stays open.
// Invariants: nothing crashes, leaks or grows past its limits: a head is at most the
// header limit, an offer body at most 2 MiB; a body the parser calls complete has exactly
// its Content-Length; query values are never longer than the target; decoded offers
// give names and texts within the limits the receiver applies.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "check.h"
#include "core/protocol.h"
#include "core/safename.h"
#include "core/server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The server's limits as Node::Server::serve sets them.
constexpr size_t kHeaderLimit = core::kMaxHeader;
constexpr size_t kReadBufferLimit = core::kMaxBuffered;
constexpr size_t kReadBufferReserve = 64 * 1024;
constexpr size_t kOfferChunk = 64 * 1024;  // handleOffer's read size
constexpr int kMaxRequests = 32;

// A connection that hands out the input in pieces of a given size, then end of stream.
struct Wire {
  std::string_view data;
  size_t piece = 1;
  size_t pos = 0;

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    if (pos == data.size()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    size_t n = std::min(piece, data.size() - pos);
    n = boost::asio::buffer_copy(buffers, boost::asio::buffer(data.data() + pos, n));
    pos += n;
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

using Parser = http::request_parser<http::buffer_body>;

// Node::Request::readSome without the coroutine.
size_t readSome(Wire& wire, beast::flat_buffer& buffer, Parser& parser, char* data, size_t size,
                beast::error_code& ec) {
  while (!parser.is_done()) {
    parser.get().body().data = data;
    parser.get().body().size = size;
    http::read_some(wire, buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    const size_t n = size - parser.get().body().size;
    if (ec || n > 0) return n;
  }
  return 0;
}

void checkClipped(const std::string& text, size_t limit) {
  const std::u32string cps = base::decodeUtf8(text);
  FUZZ_CHECK(cps.size() <= limit);
  for (char32_t c : cps) FUZZ_CHECK(c >= 32 && c != 127);
}

// handleOffer up to the question: at most 2 MiB of body, decoded, cleaned.
void offerRoute(Wire& wire, beast::flat_buffer& buffer, Parser& parser) {
  std::string body;
  beast::error_code ec;
  std::vector<char> chunk(kOfferChunk);
  while (body.size() < core::kMaxOfferBody) {
    const size_t want = std::min(chunk.size(), core::kMaxOfferBody - body.size());
    const size_t n = readSome(wire, buffer, parser, chunk.data(), want, ec);
    if (ec || n == 0) break;
    body.append(chunk.data(), n);
  }
  FUZZ_CHECK(body.size() <= core::kMaxOfferBody);
  if (ec) return;
  auto offer = core::decodeOffer(body);
  if (!offer) return;
  offer->From.Name = core::clip(offer->From.Name, 64);
  offer->From.OS = core::clip(offer->From.OS, 16);
  offer->From.Dev = core::clip(offer->From.Dev, 16);
  offer->From.Version = core::clip(offer->From.Version, 32);
  checkClipped(offer->From.Name, 64);
  checkClipped(offer->From.OS, 16);
  checkClipped(offer->From.Dev, 16);
  checkClipped(offer->From.Version, 32);
  for (auto& f : offer->Files) {
    f.Name = core::SafeName(f.Name);
    FUZZ_CHECK(!f.Name.empty() && f.Name.find('/') == std::string::npos);
  }
}

// The file route: its query, then the body through a fixed buffer as receive reads it.
void fileRoute(Wire& wire, beast::flat_buffer& buffer, Parser& parser, std::string_view target) {
  const std::string sid = core::queryValue(target, "s");
  const std::string fid = core::queryValue(target, "f");
  FUZZ_CHECK(sid.size() <= target.size() && fid.size() <= target.size());
  const auto length = parser.content_length();
  std::vector<char> piece(16 * 1024);
  uint64_t copied = 0;
  beast::error_code ec;
  for (;;) {
    const size_t n = readSome(wire, buffer, parser, piece.data(), piece.size(), ec);
    FUZZ_CHECK(n <= piece.size());
    copied += n;
    if (ec || n == 0) break;
  }
  if (!ec && parser.is_done() && length) FUZZ_CHECK(copied == *length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes arrive: in pieces of 1 to 255 bytes, or all at once.
  Wire wire{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0] == 0 ? size : data[0]};

  beast::flat_buffer buffer(kReadBufferLimit);
  buffer.reserve(kReadBufferReserve);
  for (int i = 0; i < kMaxRequests; ++i) {
    Parser parser;
    parser.body_limit(boost::none);
    parser.header_limit(kHeaderLimit);
    const size_t headStart = wire.pos - buffer.size();
    beast::error_code ec;
    http::read_header(wire, buffer, parser, ec);
    if (ec) break;
    FUZZ_CHECK(wire.pos - buffer.size() - headStart <= kHeaderLimit);

    const auto& h = parser.get();
    const std::string_view target(h.target().data(), h.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/brisken/v1/offer" && h.method() == http::verb::post) {
      offerRoute(wire, buffer, parser);
    } else if (path == "/brisken/v1/file" && h.method() == http::verb::put) {
      fileRoute(wire, buffer, parser, target);
    } else if (path == "/brisken/v1/cancel" && h.method() == http::verb::post) {
      const std::string sid = core::queryValue(target, "s");
      FUZZ_CHECK(sid.size() <= target.size());
    }
    // A body left unread ends the connection, as does a reply that says close.
    if (!parser.is_done() || h.version() != 11 || !h.keep_alive()) break;
  }
  return 0;
}
