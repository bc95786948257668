#include "core/safename.h"

#include <array>

#include "base/fileutil.h"
#include "base/utf8.h"

namespace core {

namespace {

constexpr size_t kMaxNameChars = 180;
constexpr size_t kMaxExtensionChars = 12;  // longer "extensions" are not kept when cutting

// Index of the last '.', or npos.
size_t lastDot(const std::u32string& s) { return s.rfind(U'.'); }

bool isForbidden(char32_t c) {
  if (c < 32 || c == 127) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

bool isReservedStem(const std::string& stem) {
  static const std::array<std::string_view, 11> reserved = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  const std::string up = base::toUpper(stem);
  for (auto r : reserved) {
    if (up == r) return true;
  }
  return false;
}

// Splits at the last dot: ("archive.tar", ".gz"); no dot gives (name, "").
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string SafeName(std::string_view name) {
  std::u32string s = base::decodeUtf8(name);
  for (char32_t& c : s) {
    if (c == U'\\') c = U'/';
  }
  if (size_t slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  std::erase_if(s, isForbidden);

  size_t b = 0, e = s.size();
  auto trimmable = [](char32_t c) { return c == U'.' || base::isSpace(c); };
  while (b < e && trimmable(s[b])) ++b;
  while (e > b && trimmable(s[e - 1])) --e;
  s = s.substr(b, e - b);

  if (s.size() > kMaxNameChars) {
    std::u32string ext;
    if (size_t dot = lastDot(s); dot != std::u32string::npos) ext = s.substr(dot);
    if (ext.size() > kMaxExtensionChars) ext.clear();
    s = s.substr(0, kMaxNameChars - ext.size()) + ext;
  }

  std::string out = base::encodeUtf8(s);
  if (isReservedStem(splitExtension(out).first)) out = "_" + out;
  return out.empty() ? "Datei" : out;
}

base::Result<std::string> UniquePath(const std::string& folder, const std::string& name) {
  std::string path = base::joinPath(folder, name);
  auto taken = base::pathExists(path);
  if (!taken) return base::fail(taken.error());
  if (!*taken) return path;
  auto [stem, ext] = splitExtension(name);
  for (unsigned long n = 2;; ++n) {
    path = base::joinPath(folder, stem + " (" + std::to_string(n) + ")" + ext);
    taken = base::pathExists(path);
    if (!taken) return base::fail(taken.error());
    if (!*taken) return path;
  }
}

base::Result<std::string> placeFile(const std::string& tmpPath, const std::string& folder,
                                    const std::string& name) {
  for (;;) {
    auto path = UniquePath(folder, name);
    if (!path) return path;
    auto moved = base::renameNoReplace(tmpPath, *path);
    if (!moved) return base::fail(moved.error());
    if (*moved) return path;
    // Someone took the name between the test and the move: look again.
  }
}

}  // namespace core
