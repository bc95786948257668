// Paths as text, the same on every system; the system's own style and absolute paths
// are in path_linux.cpp and path_windows.cpp.
#include "base/path.h"

#include <vector>

namespace base {

namespace {

bool isSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

char separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// How many leading characters are the root: "/" (POSIX); "C:\", "C:", "\" or
// "\\server\share\" (Windows, where "\\?\C:\" reads as server "?" and share "C:").
size_t rootLength(std::string_view p, PathStyle style) {
  if (style == PathStyle::Posix) return !p.empty() && p.front() == '/' ? 1 : 0;
  auto sep = [&](size_t i) { return i < p.size() && isSeparator(p[i], style); };
  if (sep(0) && sep(1)) {
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !sep(i)) ++i;
      if (i < p.size()) ++i;  // the separator after server and after share
    }
    return i;
  }
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return sep(2) ? 3 : 2;
  }
  return sep(0) ? 1 : 0;
}

// "C:" alone is a drive's working folder: what follows it is relative.
bool driveRelative(std::string_view p, size_t rootLen) { return rootLen == 2 && p[1] == ':'; }

// The root as written by this style; a share's root always ends with a separator.
std::string rootOf(std::string_view p, PathStyle style) {
  const size_t rl = rootLength(p, style);
  std::string root(p.substr(0, rl));
  for (char& c : root) {
    if (isSeparator(c, style)) c = separator(style);
  }
  if (rl > 0 && !driveRelative(p, rl) && root.back() != separator(style)) root += separator(style);
  return root;
}

}  // namespace

std::string folderOf(std::string_view path, PathStyle style) {
  const size_t rl = rootLength(path, style);
  size_t slash = std::string_view::npos;
  for (size_t i = path.size(); i > rl; --i) {
    if (isSeparator(path[i - 1], style)) {
      slash = i - 1;
      break;
    }
  }
  if (slash == std::string_view::npos) return rl > 0 ? rootOf(path, style) : ".";
  return std::string(path.substr(0, slash));
}

std::string lastElement(std::string_view path, PathStyle style) {
  const size_t rl = rootLength(path, style);
  while (path.size() > rl && isSeparator(path.back(), style)) path.remove_suffix(1);
  if (path.size() == rl) return rl > 0 ? rootOf(path, style) : ".";
  size_t i = path.size();
  while (i > rl && !isSeparator(path[i - 1], style)) --i;
  return std::string(path.substr(i));
}

std::string cleanPath(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  const size_t rl = rootLength(path, style);
  std::string out = rootOf(path, style);
  const bool rooted = rl > 0 && !driveRelative(path, rl);
  std::vector<std::string_view> parts;
  size_t i = rl;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !isSeparator(path[j], style)) ++j;
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += separator(style);
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty()) return cleanPath(b, style);
  std::string out(a);
  out += separator(style);
  out += b;
  return cleanPath(out, style);
}

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace base
