// Safe names of received files, from any offered name.
// The first byte chooses the form: below 0x80 the rest is the offered name; from 0x80 on the
// name is a Windows device name (chosen by that byte, its letters' case by the second) and
// the rest of the input after it, so that the fuzzer need not find those names itself.
// Invariants: the result is not empty, is valid UTF-8, holds no folder separator, no
// character below 32, 127 or any of <>:"|?*, is at most 180 code points, is not "." or ".."
// and does not end in a dot or a blank; it is its own safe name; and a device name followed
// by nothing, a dot or a blank never comes back as such.

#include <array>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "core/safename.h"

namespace {

// Names Windows opens as devices (COM and LPT with a digit or a superscript one to three).
constexpr std::array<std::string_view, 32> kDevices = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$",    "CONOUT$",   "COM0",      "COM1",      "COM2",      "COM3",     "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",      "LPT0",      "LPT1",      "LPT2",      "LPT3",      "LPT4",     "LPT5",
    "LPT6", "LPT7", "LPT8", "LPT9", "COM\u00b9", "COM\u00b2", "COM\u00b3", "LPT\u00b9", "LPT\u00b2", "LPT\u00b3"};

std::string mixedCase(std::string_view name, uint8_t mask) {
  std::string out(name);
  for (size_t i = 0; i < out.size() && i < 8; ++i) {
    if (((mask >> i) & 1) && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// name begins with device (in any case), then blanks up to its end or a dot.
bool opensDevice(const std::string& name, std::string_view device) {
  const std::string up = base::toUpper(name);
  if (!up.starts_with(device)) return false;
  const size_t after = up.find_first_not_of(' ', device.size());
  return after == std::string::npos || up[after] == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 0x80) {
    const std::string_view device = kDevices[(data[0] - 0x80) % kDevices.size()];
    const uint8_t mask = in.empty() ? 0 : static_cast<uint8_t>(in[0]);
    in = mixedCase(device, mask) + (in.empty() ? "" : in.substr(1));
  }
  const std::string out = core::SafeName(in);

  FUZZ_CHECK(!out.empty());
  const std::u32string cps = base::decodeUtf8(out);
  FUZZ_CHECK(base::encodeUtf8(cps) == out);  // valid UTF-8: decoding changes nothing
  for (char32_t c : cps) {
    FUZZ_CHECK(c >= 32 && c != 127);
    FUZZ_CHECK(std::u32string_view(U"/\\<>:\"|?*").find(c) == std::u32string_view::npos);
  }
  FUZZ_CHECK(cps.size() <= 180);
  FUZZ_CHECK(out != "." && out != "..");
  FUZZ_CHECK(cps.back() != U'.' && cps.back() != U' ');  // Windows would drop them
  FUZZ_CHECK(core::SafeName(out) == out);
  for (std::string_view device : kDevices) FUZZ_CHECK(!opensDevice(out, device));
  return 0;
}
