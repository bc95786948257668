// Atomic writes and path helpers that are the same on every system; the system's
// side (renames, folders, owners) is in fileutil_linux.cpp.
#include "base/fileutil.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "base/file.h"

namespace base {

// For path "a/conf" the file is "a/conf.<16 hex digits>.tmp": the same folder, so the later rename
// stays within one file system.
Result<std::string> writeTemp(const std::string& path, std::string_view data, unsigned permissions) {
  auto f = File::createUnique(path + ".", ".tmp", permissions);
  if (!f) return fail(f.error());
  Status st = f->write(data);
  // Creation reduced the permissions by the umask; this sets them exactly. Each step runs only if
  // those before it succeeded.
  if (st) st = f->setMode(permissions);
  if (st) st = f->sync();
  // The close happens even after a failure, but its error counts only when there is no earlier one
  // to report.
  if (auto closed = f->close(); !closed && st) st = closed;
  if (!st) return fail(st.error());  // the file goes with f
  // From here the caller owns the temporary file and must rename or remove it.
  f->keep();
  return f->path();
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  // replaceWith() removes the temporary file itself when the rename fails.
  return replaceWith(*tmp, path);
}

Result<std::string> readFile(const std::string& path) {
  auto f = File::openRead(path);
  if (!f) return fail(f.error());
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    // A short read is not the end; only 0 bytes is.
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Purely textual: a slash at the end counts, so "a/b/" gives "a/b".
std::string folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // i may equal the size, which yields one empty last part for "a/"; it is skipped like the one in
  // "a//b".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // "a/../b" becomes "b", while "../../x" keeps both "..", as nothing before them can be
      // resolved. In a rooted path a surplus ".." is dropped: "/../a" gives "/a".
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
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // "a/.." leaves no parts and becomes ".".
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Without this, the added slash would turn a relative b into a rooted path.
  if (a.empty()) return cleanPath(b);
  std::string out(a);
  out += '/';
  out += b;
  return cleanPath(out);
}

std::string randomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    // The strong source failing means the system is unusable for keys anyway.
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    // High half first: byte 0xAF becomes "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace base
