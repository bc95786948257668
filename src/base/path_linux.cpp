/*
 * Sets the POSIX path style and makes relative paths absolute with getcwd.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/path.h"

namespace base {

const PathStyle kNativePathStyle = PathStyle::Posix;

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(systemError(errno));
    // ERANGE means the buffer was too small: 4096 becomes 8192, then 16384, until the folder fits.
    buf.resize(buf.size() * 2);
  }
  return cleanPath(joinPath(buf.data(), path));
}

}  // namespace base
