#include "core/safename.h"

#include <array>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/path.h"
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
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Windows opens a device instead of a file when the part of the name before the first
// dot, without trailing blanks and dots, is a device name; it does so for every such
// name, whatever follows ("nul.tar.gz", "COM1 .txt"). Files travel on from Linux too,
// so the rule holds on both systems.
bool isDeviceName(const std::string& name) {
  std::u32string stem = base::decodeUtf8(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == U'.' || base::isSpace(stem.back()))) stem.pop_back();
  const std::string up = base::toUpper(base::encodeUtf8(stem));
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto d : plain) {
    if (up == d) return true;
  }
  // COM and LPT with a digit 0-9 or a superscript one, two or three.
  if (!up.starts_with("COM") && !up.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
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

  auto trimmable = [](char32_t c) { return c == U'.' || base::isSpace(c); };
  size_t b = 0, e = s.size();
  while (b < e && trimmable(s[b])) ++b;
  while (e > b && trimmable(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty()) return "Datei";

  // At most max code points, keeping a short extension; a cut may leave blanks or dots at
  // the end, which Windows would drop.
  auto fit = [&](size_t max) {
    if (s.size() <= max) return;
    std::u32string ext;
    if (size_t dot = lastDot(s); dot != std::u32string::npos) ext = s.substr(dot);
    if (ext.size() > kMaxExtensionChars) ext.clear();
    s = s.substr(0, max - ext.size()) + ext;
    while (!s.empty() && trimmable(s.back())) s.pop_back();
  };
  fit(kMaxNameChars);
  if (!isDeviceName(base::encodeUtf8(s))) return base::encodeUtf8(s);
  // The prefix counts against the limit too, so that a safe name stays as it is.
  fit(kMaxNameChars - 1);
  return "_" + base::encodeUtf8(s);
}

base::Result<std::string> UniquePath(const std::string& folder, const std::string& name) {
  std::string path = base::joinPath(folder, name);
  auto taken = base::pathExists(path);
  if (!taken) return base::fail(taken.error());
  if (!*taken) return path;
  auto [stem, ext] = splitExtension(name);
  for (unsigned n = 2; n <= kMaxNumberedName; ++n) {
    path = base::joinPath(folder, stem + " (" + std::to_string(n) + ")" + ext);
    taken = base::pathExists(path);
    if (!taken) return base::fail(taken.error());
    if (!*taken) return path;
  }
  // Every name "exists": a name the system takes for a device, or a folder that is full
  // of copies. Searching on would never end.
  return base::fail("kein freier Dateiname für „" + name + "“ im Speicherordner");
}

base::Result<std::string> placeFile(const std::string& tmpPath, const std::string& folder, const std::string& name) {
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
