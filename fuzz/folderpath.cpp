// Offered folder paths as the receiver judges them.
// Invariants: a path is refused with a text or comes back safe; a safe path is valid UTF-8,
// stays inside whatever folder it is joined to on either system, has no empty segment, no
// "." or "..", no separator other than "/", no character below 32, 127 or any of <>:"|?*\,
// at most kMaxDirDepth segments of at most kMaxSegmentBytes bytes each, each its own safe
// segment and not ending in a dot or a blank, at most kMaxRelativePath UTF-16 units in
// all; it is its own safe path; and a path of plain names that are safe file names comes back as it was.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/path.h"
#include "base/utf8.h"
#include "check.h"
#include "core/safename.h"

namespace {

bool plainName(std::string_view seg) {
  if (seg.empty()) return false;
  for (char c : seg) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

bool forbidden(unsigned char c) {
  return c < 32 || c == 127 || std::string_view("<>:\"|?*\\").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkSafe(const std::string& in, const std::string& safe) {
  FUZZ_CHECK(safe.empty() == in.empty());
  FUZZ_CHECK(base::encodeUtf8(base::decodeUtf8(safe)) == safe);
  for (unsigned char c : safe) FUZZ_CHECK(!forbidden(c));
  FUZZ_CHECK(core::pathUnits(safe) <= core::kMaxRelativePath);
  size_t depth = 0;
  for (size_t at = 0; !safe.empty() && at <= safe.size();) {
    size_t slash = safe.find('/', at);
    if (slash == std::string::npos) slash = safe.size();
    const std::string seg = safe.substr(at, slash - at);
    FUZZ_CHECK(!seg.empty() && seg != "." && seg != "..");
    FUZZ_CHECK(seg.size() <= core::kMaxSegmentBytes);
    FUZZ_CHECK(seg.back() != '.' && seg.back() != ' ');
    FUZZ_CHECK(core::SafeSegment(seg) == seg);
    ++depth;
    at = slash + 1;
  }
  FUZZ_CHECK(depth <= core::kMaxDirDepth);
  // Joined to a folder and cleaned as each system reads paths, it is still below it.
  const std::string posix = base::cleanPath("/save/" + safe, base::PathStyle::Posix);
  FUZZ_CHECK(safe.empty() || posix.starts_with("/save/"));
  const std::string windows = base::cleanPath("C:\\save\\" + safe, base::PathStyle::Windows);
  FUZZ_CHECK(safe.empty() || windows.starts_with("C:\\save\\"));
  auto again = core::SafeDir(safe);
  FUZZ_CHECK(again.has_value() && *again == safe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto safe = core::SafeDir(in);
  if (safe) {
    checkSafe(in, *safe);
  } else {
    FUZZ_CHECK(!safe.error().text().empty());
  }
  // Plain names in a shallow path pass as they are.
  size_t segments = 1;
  bool plain = !in.empty();
  for (size_t at = 0; plain && at <= in.size();) {
    size_t slash = in.find('/', at);
    if (slash == std::string::npos) slash = in.size();
    const std::string_view seg = std::string_view(in).substr(at, slash - at);
    plain = plainName(seg) && core::SafeName(seg) == seg;  // a device name gets its prefix
    if (slash < in.size()) ++segments;
    at = slash + 1;
  }
  if (plain && segments <= core::kMaxDirDepth && in.size() <= core::kMaxRelativePath) {
    FUZZ_CHECK(safe.has_value() && *safe == in);
  }
  // One segment alone is made safe whatever it holds.
  const std::string one = core::SafeSegment(in);
  FUZZ_CHECK(!one.empty() && one.size() <= core::kMaxSegmentBytes && one.find('/') == std::string::npos);
  FUZZ_CHECK(core::SafeSegment(one) == one);
  return 0;
}
