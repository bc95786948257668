// The discovery datagram, as the read task hands it to the peer table.
// Invariants: decoding never crashes; a decoded announcement encodes and decodes to the
// same fields; the texts clip makes for the table hold no control characters, are valid
// UTF-8 and no longer than their limit in code points.

#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "core/discovery.h"

namespace {

void checkClip(std::string_view text, size_t limit) {
  const std::string out = core::clip(text, limit);
  const std::u32string cps = base::decodeUtf8(out);
  FUZZ_CHECK(base::encodeUtf8(cps) == out);
  FUZZ_CHECK(cps.size() <= limit);
  for (char32_t c : cps) FUZZ_CHECK(c >= 32 && c != 127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The read task drops what does not fit its buffer before decoding.
  if (in.size() > core::kMaxDatagram) return 0;
  auto a = core::decodeAnnouncement(in);
  if (!a) return 0;

  auto again = core::decodeAnnouncement(core::encodeAnnouncement(*a));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Proto == a->Proto && again->Fingerprint == a->Fingerprint && again->Name == a->Name);
  FUZZ_CHECK(again->OS == a->OS && again->Dev == a->Dev && again->Version == a->Version);
  FUZZ_CHECK(again->Port == a->Port && again->Query == a->Query && again->Bye == a->Bye);

  // The limits of the peer table's fields.
  checkClip(a->Name, 64);
  checkClip(a->OS, 16);
  checkClip(a->Dev, 16);
  checkClip(a->Version, 32);
  return 0;
}
