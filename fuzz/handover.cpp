// The hand-over message a second start sends to the running copy, as its bytes arrive.
// Invariants: reading never crashes; a message is taken only as a list of paths (or
// null); how the bytes are split into reads does not change the outcome.

#include <string_view>

#include "check.h"
#include "instance.h"

namespace {

HandOverReader::State readWhole(HandOverReader& r, std::string_view bytes) { return r.feed(bytes, true); }

HandOverReader::State readInPieces(HandOverReader& r, std::string_view bytes, size_t piece) {
  for (;;) {
    const std::string_view now = bytes.substr(0, piece);
    bytes.remove_prefix(now.size());
    const auto state = r.feed(now, bytes.empty());
    if (state != HandOverReader::State::More || bytes.empty()) return state;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string_view msg(reinterpret_cast<const char*>(data) + 1, size - 1);

  HandOverReader whole, pieces;
  const auto a = readWhole(whole, msg);
  const auto b = readInPieces(pieces, msg, piece);
  FUZZ_CHECK(a != HandOverReader::State::More);  // the end of the bytes always decides
  FUZZ_CHECK(a == b);
  if (a == HandOverReader::State::Done) {
    FUZZ_CHECK(whole.paths() == pieces.paths());
    size_t bytes = 0;
    for (const auto& p : whole.paths()) bytes += p.size();
    FUZZ_CHECK(bytes <= msg.size());
  } else {
    FUZZ_CHECK(whole.paths().empty());
  }
  return 0;
}
