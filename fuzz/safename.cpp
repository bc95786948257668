// Safe names of received files, from any offered name.
// Invariants: the result is not empty, is valid UTF-8, holds no folder separator, no
// character below 32, 127 or any of <>:"|?*, is no name Windows opens as a device, is at most
// 180 code points (181 with the "_" before a reserved name), and is not "." or "..".

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "core/safename.h"

namespace {

// What Windows opens as a device: the part before the first dot, without trailing
// blanks and dots, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM/LPT with one digit or
// superscript 1-3.
bool windowsDevice(const std::string& name) {
  std::string stem = base::toUpper(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == d) return true;
  }
  for (std::string_view p : {"COM", "LPT"}) {
    if (!stem.starts_with(p)) continue;
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    if (rest == "\u00b9" || rest == "\u00b2" || rest == "\u00b3") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = core::SafeName(in);

  FUZZ_CHECK(!out.empty());
  const std::u32string cps = base::decodeUtf8(out);
  FUZZ_CHECK(base::encodeUtf8(cps) == out);  // valid UTF-8: decoding changes nothing
  for (char32_t c : cps) {
    FUZZ_CHECK(c >= 32 && c != 127);
    FUZZ_CHECK(std::u32string_view(U"/\\<>:\"|?*").find(c) == std::u32string_view::npos);
  }
  FUZZ_CHECK(!windowsDevice(out));
  FUZZ_CHECK(cps.size() <= 181);
  FUZZ_CHECK(out != "." && out != "..");
  return 0;
}
