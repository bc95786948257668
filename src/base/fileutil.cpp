#include "base/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace base {

namespace {

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in the folder survive a crash. Some file systems cannot sync a folder;
// the file itself is on disk already, so that is not an error.
void syncFolder(const std::string& path) {
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> writeTemp(const std::string& path, std::string_view data, mode_t permissions) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    tmp = path + "." + randomHex(8) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0 && errno != EEXIST) return fail(systemError(errno));
  }
  if (fd < 0) return fail(systemError(EEXIST));
  Status st = writeAll(fd, data);
  if (st && ::fchmod(fd, permissions) != 0) st = fail(systemError(errno));
  if (st && ::fsync(fd) != 0) st = fail(systemError(errno));
  if (::close(fd) != 0 && st) st = fail(systemError(errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return fail(st.error());
  }
  return tmp;
}

Status replaceWith(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = systemError(errno);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  syncFolder(path);
  return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  return replaceWith(*tmp, path);
}

Result<bool> createFileAtomic(const std::string& path, std::string_view data, mode_t permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  int err = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (err != 0) {
    if (err == EINVAL || err == ENOSYS) {
      // The file system cannot rename without replacing; a hard link never replaces either.
      err = ::link(tmp->c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(tmp->c_str());
  }
  if (err == EEXIST) return false;
  if (err != 0) return fail(systemError(err));
  syncFolder(path);
  return true;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail(Error(systemError(ENOENT).text(), ErrorKind::Missing));
    return fail(systemError(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = systemError(errno);
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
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
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  std::string out(a);
  out += '/';
  out += b;
  return cleanPath(out);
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

Status makeDirs(const std::string& dir, mode_t permissions) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError(ENOTDIR));
  }
  const std::string clean = cleanPath(dir);
  size_t slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(clean.substr(0, slash), permissions); !parent) return parent;
  }
  if (::mkdir(clean.c_str(), permissions) != 0 && errno != EEXIST) return fail(systemError(errno));
  return {};
}

// Systems with one group per user (umask 002, as on Ubuntu) make folders group-writable;
// that group is the user alone: same name as the user, no further members.
bool isPrivateGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  const struct group* gr = ::getgrgid(gid);
  const struct passwd* pw = ::getpwuid(::geteuid());
  if (gr == nullptr || pw == nullptr || std::string_view(gr->gr_name) != pw->pw_name) return false;
  return gr->gr_mem == nullptr || gr->gr_mem[0] == nullptr;
}

Status checkPrivateDir(const std::string& dir) {
  struct stat st{};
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
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace base
