#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "base/folder.h"
#include "base/path.h"
#include "base/winsid.h"
#include "base/wintext.h"

namespace base {

namespace {

// The access list of a folder that is the user's alone: the user, and SYSTEM and the
// Administrators as on every profile folder (both can read any file anyway; leaving
// them out would only break backups and make the folder differ from %APPDATA%).
// Protected, so nothing of the parent's list is inherited; passed on to every file
// and folder made inside.
struct PrivateAcl {
  std::vector<unsigned char> user, system, admins;
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR sd{};

  bool build() {
    std::vector<PSID> sids = {currentUser(user), wellKnown(WinLocalSystemSid, system),
                              wellKnown(WinBuiltinAdministratorsSid, admins)};
    DWORD size = sizeof(ACL);
    for (PSID sid : sids) {
      if (sid == nullptr) return false;
      size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    acl.resize(size);
    PACL list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, size, ACL_REVISION)) return false;
    for (PSID sid : sids) {
      if (!AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                 sid)) {
        return false;
      }
    }
    return InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE) &&
           SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
};

}  // namespace

Status makeDirs(const std::string& dir, unsigned permissions) {
  const std::wstring w = wide(dir);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(windowsError(ERROR_DIRECTORY));
  }
  const std::string clean = cleanPath(dir);
  const std::string parent = folderOf(clean);
  if (parent != clean && parent != ".") {
    if (auto st = makeDirs(parent, permissions); !st) return st;
  }
  // A folder for the owner alone (0700) gets its own access list; any other folder
  // inherits its parent's, as Explorer's folders do.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PrivateAcl priv;
  if ((permissions & 077) == 0) {
    if (!priv.build()) return fail(windowsError(GetLastError()));
    sa.lpSecurityDescriptor = &priv.sd;
  }
  if (!CreateDirectoryW(wide(clean).c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(windowsError(GetLastError()));
  }
  return {};
}

Result<bool> makeNewDir(const std::string& dir) {
  if (CreateDirectoryW(wide(dir).c_str(), nullptr)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return fail(windowsError(err));
}

Status checkPlainDir(const std::string& dir) {
  const DWORD attrs = GetFileAttributesW(wide(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(windowsError(GetLastError()));
  // Junctions and symbolic links are reparse points; a plain folder made here never is.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return fail(windowsError(ERROR_CANT_ACCESS_FILE));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(windowsError(ERROR_DIRECTORY));
  return {};
}

void removeIfEmpty(const std::string& dir) { (void)RemoveDirectoryW(wide(dir).c_str()); }

// A rename that writes through is on disk already (see atomicfile_windows.cpp).
Status syncDir(const std::string&) { return {}; }

}  // namespace base
