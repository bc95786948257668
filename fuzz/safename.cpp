// Safe names of received files, from any offered name.
// Invariants: the result is not empty, is valid UTF-8, holds no folder separator, no
// character below 32, 127 or any of <>:"|?*, has no reserved device stem, is at most
// 180 code points (181 with the "_" before a reserved name), and is not "." or "..".

#include <array>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "core/safename.h"

namespace {

bool reservedStem(const std::string& name) {
  static constexpr std::array<std::string_view, 11> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                                "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  const size_t dot = name.rfind('.');
  const std::string stem = base::toUpper(name.substr(0, dot));
  for (auto r : reserved) {
    if (stem == r) return true;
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
  FUZZ_CHECK(!reservedStem(out));
  FUZZ_CHECK(cps.size() <= 181);
  FUZZ_CHECK(out != "." && out != "..");
  return 0;
}
