// The renames of atomic writes on Linux: never replacing, and lasting.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomicfile.h"
#include "base/folder.h"
#include "base/path.h"

namespace base {

namespace {

// Makes a rename in the folder survive a crash. The file itself is on disk already, so
// a folder that cannot be synced is not an error.
void syncFolder(const std::string& path) { (void)syncDir(folderOf(path)); }

}  // namespace

Status replaceWith(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = systemError(errno);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  syncFolder(path);
  return {};
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot rename without replacing; a hard link never replaces either.
    err = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (err == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  if (err == EEXIST) return false;
  return fail(systemError(err));
}

Result<bool> createFileAtomic(const std::string& path, std::string_view data, unsigned permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  auto moved = renameNoReplace(*tmp, path);
  if (!moved || !*moved) ::unlink(tmp->c_str());
  if (!moved) return fail(moved.error());
  if (!*moved) return false;
  syncFolder(path);
  return true;
}

}  // namespace base
