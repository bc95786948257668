// The offer a sender posts to "/brisken/v1/offer", and the reply a receiver gives back.
// Invariants: decoding never crashes; an offer that decodes encodes to strict JSON that
// decodes to the same record; a reply that decodes survives encoding the same way.

#include <boost/json.hpp>

#include <cstdint>
#include <string_view>

#include "check.h"
#include "core/protocol.h"

namespace {

bool strictJSON(const std::string& text) {
  boost::json::error_code ec;
  (void)boost::json::parse(text, ec);
  return !ec;
}

void checkOffer(std::string_view in) {
  auto offer = core::decodeOffer(in);
  if (!offer) return;
  const std::string wire = core::encodeOffer(*offer);
  FUZZ_CHECK(strictJSON(wire));
  auto again = core::decodeOffer(wire);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->From == offer->From);
  FUZZ_CHECK(again->Files == offer->Files);
  FUZZ_CHECK(again->Text == offer->Text);
  FUZZ_CHECK(again->Dirs == offer->Dirs);
  FUZZ_CHECK(core::encodeOffer(*again) == wire);
  // The receiver sums sizes once it has refused negative ones: the sum saturates.
  __int128 sum = 0;
  bool negative = false;
  for (const auto& f : offer->Files) {
    negative = negative || f.Size < 0;
    sum += f.Size;
  }
  if (!negative) FUZZ_CHECK(offer->TotalSize() == (sum > INT64_MAX ? INT64_MAX : static_cast<int64_t>(sum)));
}

void checkReply(std::string_view in) {
  const core::offerReply r = core::decodeReply(in);
  const std::string wire = core::encodeReply(r);
  const core::offerReply again = core::decodeReply(wire);
  FUZZ_CHECK(again.Session == r.Session);
  FUZZ_CHECK(again.Accept == r.Accept);
  FUZZ_CHECK(again.Error == r.Error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  checkOffer(in);
  checkReply(in);
  return 0;
}
