#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>

#include <memory>
#include <vector>

#include "base/privatedir.h"
#include "base/winacl.h"
#include "base/winsid.h"
#include "base/wintext.h"

namespace base {

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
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
