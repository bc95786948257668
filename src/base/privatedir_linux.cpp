#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/privatedir.h"

namespace base {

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
