/*
 * Makes, checks, removes and syncs folders through POSIX calls; apart from removeIfEmpty, which
 * ignores failure, errors come back as errno values wrapped in a Status or Result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/folder.h"
#include "base/path.h"

namespace base {

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno));
  // Some file systems cannot sync a folder (EINVAL): their renames are as safe as they get.
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  // err was taken before close, which may itself change errno.
  if (err != 0) return fail(systemError(err));
  return {};
}

Result<bool> makeNewDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(systemError(errno));
}

Status checkPlainDir(const std::string& dir) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and let a link to a folder pass.
  if (::lstat(dir.c_str(), &st) != 0) return fail(systemError(errno));
  if (!S_ISDIR(st.st_mode)) return fail(systemError(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
  return {};
}

void removeIfEmpty(const std::string& dir) { (void)::rmdir(dir.c_str()); }

Status makeDirs(const std::string& dir, unsigned permissions) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError(ENOTDIR));
  }
  const std::string clean = cleanPath(dir);
  size_t slash = clean.rfind('/');
  // Parents come first: "a/b/c" makes "a", then "a/b", then itself. A slash at 0, as in "/a", ends
  // the recursion, since the parent is the root.
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(clean.substr(0, slash), permissions); !parent) return parent;
  }
  if (::mkdir(clean.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST) return fail(systemError(errno));
  return {};
}

}  // namespace base
