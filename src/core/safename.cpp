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

// The rules of SafeName for a name without separators; fallback when nothing is left.
std::string cleanName(std::u32string s, const char* fallback) {
  std::erase_if(s, isForbidden);

  auto trimmable = [](char32_t c) { return c == U'.' || base::isSpace(c); };
  size_t b = 0, e = s.size();
  while (b < e && trimmable(s[b])) ++b;
  while (e > b && trimmable(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty()) return fallback;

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

// A drive ("C:", "c:x"): the segment would name another disk's folder on Windows.
bool isDrive(std::string_view seg) {
  return seg.size() >= 2 && seg[1] == ':' && ((seg[0] >= 'a' && seg[0] <= 'z') || (seg[0] >= 'A' && seg[0] <= 'Z'));
}

// Cuts s to at most max bytes at a code point boundary, dropping blanks and dots a cut
// leaves at the end (Windows would drop them).
void fitBytes(std::string& s, size_t max) {
  if (s.size() <= max) return;
  std::u32string u = base::decodeUtf8(s);
  while (!u.empty() && base::encodeUtf8(u).size() > max) u.pop_back();
  while (!u.empty() && (u.back() == U'.' || base::isSpace(u.back()))) u.pop_back();
  s = u.empty() ? "Ordner" : base::encodeUtf8(u);
}

// The offered path as the sender wrote it, cut and without control characters, for a
// refusal's text.
std::string shown(std::string_view dir) {
  std::u32string u = base::decodeUtf8(dir);
  std::erase_if(u, [](char32_t c) { return c < 32 || c == 127; });
  if (u.size() > 60) u = u.substr(0, 59) + U'…';
  return "„" + base::encodeUtf8(u) + "“";
}

}  // namespace

std::string SafeName(std::string_view name) {
  std::u32string s = base::decodeUtf8(name);
  for (char32_t& c : s) {
    if (c == U'\\') c = U'/';
  }
  if (size_t slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  return cleanName(std::move(s), "Datei");
}

std::string SafeSegment(std::string_view segment) {
  std::u32string s = base::decodeUtf8(segment);
  for (char32_t& c : s) {
    if (c == U'\\' || c == U'/') c = U'_';
  }
  std::string out = cleanName(std::move(s), "Ordner");
  fitBytes(out, kMaxSegmentBytes);
  // A cut can leave a device name ("CON" of a long "CON.....x"), and that needs the prefix.
  if (out != cleanName(base::decodeUtf8(out), "Ordner")) out = cleanName(base::decodeUtf8(out), "Ordner");
  fitBytes(out, kMaxSegmentBytes);
  return out;
}

size_t pathUnits(std::string_view s) { return base::toUtf16(s).size(); }

base::Result<std::string> SafeDir(std::string_view dir) {
  if (dir.empty()) return std::string();
  if (dir.size() > kMaxDirBytes) return base::fail("Ordnerpfad im Angebot ist zu lang: " + shown(dir));
  if (dir.front() == '/' || dir.front() == '\\' || isDrive(dir)) {
    return base::fail("Ordnerpfad im Angebot ist absolut: " + shown(dir));
  }
  std::string out;
  size_t depth = 0;
  for (size_t at = 0; at <= dir.size();) {
    size_t slash = dir.find('/', at);
    if (slash == std::string_view::npos) slash = dir.size();
    const std::string_view seg = dir.substr(at, slash - at);
    if (seg.empty()) return base::fail("Ordnerpfad im Angebot hat einen leeren Teil: " + shown(dir));
    if (seg == "." || seg == "..") return base::fail("Ordnerpfad im Angebot enthält „.“ oder „..“: " + shown(dir));
    if (++depth > kMaxDirDepth) {
      return base::fail("Ordner im Angebot sind zu tief verschachtelt (höchstens " + std::to_string(kMaxDirDepth) +
                        " Ebenen): " + shown(dir));
    }
    if (!out.empty()) out += '/';
    out += SafeSegment(seg);
    at = slash + 1;
  }
  if (pathUnits(out) > kMaxRelativePath) return base::fail("Ordnerpfad im Angebot ist zu lang: " + shown(dir));
  return out;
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
