// The Linux side of the file helpers: renames that never replace, folders, owners,
// the environment.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/fileutil.h"

namespace base {

const PathStyle kNativePathStyle = PathStyle::Posix;

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno));
  // Some file systems cannot sync a folder (EINVAL): their renames are as safe as they get.
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  if (err != 0) return fail(systemError(err));
  return {};
}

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

Result<bool> pathExists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(systemError(errno));
}

std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(systemError(errno));
    buf.resize(buf.size() * 2);
  }
  return cleanPath(joinPath(buf.data(), path));
}

Status makeDirs(const std::string& dir, unsigned permissions) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError(ENOTDIR));
  }
  const std::string clean = cleanPath(dir);
  size_t slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(clean.substr(0, slash), permissions); !parent) return parent;
  }
  if (::mkdir(clean.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST) return fail(systemError(errno));
  return {};
}

// Systems with one group per user (umask 002, as on Ubuntu) make folders group-writable;
// that group is the user alone: same name as the user, no further members.
bool isPrivateGroup(unsigned gid) {
  if (gid != ::getegid()) return false;
  const struct group* gr = ::getgrgid(gid);
  const struct passwd* pw = ::getpwuid(::geteuid());
  if (gr == nullptr || pw == nullptr || std::string_view(gr->gr_name) != pw->pw_name) return false;
  return gr->gr_mem == nullptr || gr->gr_mem[0] == nullptr;
}

Status checkPrivateDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(systemError(errno));
  }
  if (st.st_uid != ::geteuid()) return fail(dir + " gehört einem anderen Benutzer");
  const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
  const bool groupWrite = (st.st_mode & S_IWGRP) != 0 && !isPrivateGroup(st.st_gid);
  if (othersWrite || groupWrite) return fail(dir + " ist auch für andere beschreibbar");
  return {};
}

}  // namespace base
