// The Windows side of the file helpers: paths cross to the system as UTF-16, renames
// that never replace, folders and their owner, the environment.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/fileutil.h"
#include "base/winacl.h"
#include "base/wintext.h"

namespace base {

const PathStyle kNativePathStyle = PathStyle::Windows;

std::optional<std::string> envVar(const char* name) {
  const std::wstring wname = wide(name);
  // The size with the closing zero; 0 when the variable is unset (or empty).
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return std::string();
  return narrow(std::wstring_view(buf.data(), n));
}

namespace {

// A virus scanner, an indexer or a sync client opens a new file for a moment, without
// delete sharing; a rename meanwhile fails. Such a hold ends within a second or two.
bool transientLock(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

constexpr DWORD kRenameRetryMs = 50;
constexpr int kRenameTries = 40;  // about 2 s in all

// MoveFileExW, tried again while someone else holds one of the files briefly. The last
// error is left for GetLastError.
bool moveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    const DWORD err = GetLastError();
    if (!transientLock(err) || attempt == kRenameTries) {
      SetLastError(err);
      return false;
    }
    Sleep(kRenameRetryMs);
  }
}

}  // namespace

Status replaceWith(const std::string& tmp, const std::string& path) {
  // Write-through returns only when the rename is on disk: what syncing the folder does on Linux.
  if (!moveRetrying(wide(tmp), wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = windowsError(GetLastError());
    DeleteFileW(wide(tmp).c_str());
    return fail(e);
  }
  return {};
}

Status syncDir(const std::string&) { return {}; }

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the target, on
  // every file system.
  if (moveRetrying(wide(from), wide(to), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return fail(windowsError(err));
}

Result<bool> createFileAtomic(const std::string& path, std::string_view data, unsigned permissions) {
  auto tmp = writeTemp(path, data, permissions);
  if (!tmp) return fail(tmp.error());
  auto moved = renameNoReplace(*tmp, path);
  if (!moved || !*moved) DeleteFileW(wide(*tmp).c_str());
  if (!moved) return fail(moved.error());
  return *moved;
}

Result<bool> pathExists(const std::string& path) {
  // The attributes of the name itself: a link counts even when its target is gone.
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return fail(windowsError(err));
}

Result<std::string> absolutePath(std::string_view path) {
  const std::wstring w = wide(path);
  // Also resolves "C:x" against drive C's working folder, which only the system knows.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail(windowsError(GetLastError()));
  std::vector<wchar_t> buf(n);
  n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return fail(windowsError(GetLastError()));
  return cleanPath(narrow(std::wstring_view(buf.data(), n)));
}

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The user this process runs as, as a security identifier (in buf).
PSID currentUser(std::vector<unsigned char>& buf) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buf.resize(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid : nullptr;
}

// A well-known identifier such as SYSTEM, in buf.
PSID wellKnown(WELL_KNOWN_SID_TYPE type, std::vector<unsigned char>& buf) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  buf.resize(size);
  if (!CreateWellKnownSid(type, nullptr, buf.data(), &size)) return nullptr;
  return buf.data();
}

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

// Rights that read a file's content (on the folder, or handed down to its files).
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
// Rights that change content, names or the access list.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

// Whether an entry for sid speaks for this user: the user, SYSTEM, the Administrators,
// and the placeholders for whoever owns or creates a file (the owner is checked apart).
bool isOwnSide(PSID sid, PSID user) {
  return (user != nullptr && EqualSid(sid, user)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinCreatorOwnerSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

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

// There are no POSIX groups; access is decided by the folder's access list.
bool isPrivateGroup(unsigned /*gid*/) { return false; }

ForeignAccess foreignAccess(void* securityDescriptor) {
  auto* sd = static_cast<PSECURITY_DESCRIPTOR>(securityDescriptor);
  std::vector<unsigned char> userBuf;
  PSID user = currentUser(userBuf);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr && IsValidSid(owner) &&
      !(user != nullptr && EqualSid(owner, user)) && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
      !IsWellKnownSid(owner, WinLocalSystemSid)) {
    return ForeignAccess::Owner;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return ForeignAccess::Write;
  // No list at all grants everything to everyone.
  if (!present || dacl == nullptr) return ForeignAccess::Write;
  bool othersRead = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return ForeignAccess::Write;
    const ACE_HEADER* head = static_cast<ACE_HEADER*>(ace);
    // Denials only take away; entries of other types (object entries) are not on files.
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE && head->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    const auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allow->SidStart);
    if (isOwnSide(sid, user)) continue;
    if (allow->Mask & kWriteRights) return ForeignAccess::Write;
    if (allow->Mask & kReadRights) othersRead = true;
  }
  return othersRead ? ForeignAccess::Read : ForeignAccess::None;
}

// A folder owned by another account is refused, and so is one whose access list lets
// anyone but the user, SYSTEM and the Administrators read or change files: the files
// made inside inherit that list. Folders that an administrator's elevated program made
// belong to the Administrators group: that is not a stranger. A folder without an access
// list (FAT, as on a USB stick) is open to every user of the computer and refused too.
Status checkPrivateDir(const std::string& dir) {
  const std::wstring w = wide(dir);
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return fail(windowsError(err));
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got =
      GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd);
  if (got != ERROR_SUCCESS) return fail(windowsError(got));
  std::unique_ptr<void, LocalFreer> keep(sd);
  switch (foreignAccess(sd)) {
    case ForeignAccess::None:
      return {};
    case ForeignAccess::Owner:
      return fail(dir + " gehört einem anderen Benutzer");
    case ForeignAccess::Write:
      return fail(dir + " ist auch für andere beschreibbar");
    case ForeignAccess::Read:
      return fail(dir + " ist auch für andere lesbar");
  }
  return {};
}

}  // namespace base
