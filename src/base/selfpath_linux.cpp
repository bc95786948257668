/*
 * Finds the program's own file through /proc/self/exe. The link is read first, then cleared of the
 * kernel's deletion mark where that is justified, and only after that are symbolic links resolved,
 * because resolving needs a name that exists.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/selfpath.h"

namespace base {

std::string liveProgramPath(std::string_view link, bool deleted,
                            const std::function<bool(const std::string&)>& exists) {
  constexpr std::string_view mark = " (deleted)";
  if (deleted && link.ends_with(mark)) {
    std::string stripped(link.substr(0, link.size() - mark.size()));
    if (exists(stripped)) return stripped;
  }
  return std::string(link);
}

Result<std::string> programPath(bool resolveLinks) {
  std::vector<char> buf(PATH_MAX);
  std::string link;
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(wrap("Programmdatei: %w", systemError(errno)));
    // readlink cuts a long target short without an error, so a completely filled buffer counts as
    // too small and is doubled. It also writes no terminating zero, hence the explicit length.
    if (static_cast<size_t>(n) < buf.size()) {
      link.assign(buf.data(), static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The link itself still reaches the running file; a deleted one has no names left.
  struct stat self {};
  const bool deleted = ::stat("/proc/self/exe", &self) == 0 && self.st_nlink == 0;
  std::string path = liveProgramPath(link, deleted, [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  });
  if (!resolveLinks) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  // Resolving fails when nothing exists at that path any more; the unresolved name is then the
  // answer.
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace base
