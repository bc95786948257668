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

Status replaceWith(const std::string& tmp, const std::string& path) {
  // Write-through returns only when the rename is on disk: what syncing the folder does on Linux.
  if (!MoveFileExW(wide(tmp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = windowsError(GetLastError());
    DeleteFileW(wide(tmp).c_str());
    return fail(e);
  }
  return {};
}

Result<bool> renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the target, on
  // every file system.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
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
  // The new folder inherits the access rules of its parent: the user's profile is
  // the user's alone, a portable folder is where the user put the program.
  if (!CreateDirectoryW(wide(clean).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(windowsError(GetLastError()));
  }
  return {};
}

// There are no POSIX groups; access is decided by the folder's access list.
bool isPrivateGroup(unsigned /*gid*/) { return false; }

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

}  // namespace

// A folder owned by another account is refused. Folders that an administrator's
// elevated program made belong to the Administrators group: that is not a stranger.
// File systems without owners (FAT on a USB stick) report none and are accepted, as
// is everything the system cannot say.
Status checkPrivateDir(const std::string& dir) {
  const std::wstring w = wide(dir);
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return fail(windowsError(err));
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return {};
  }
  std::unique_ptr<void, LocalFreer> keep(sd);
  std::vector<unsigned char> userBuf;
  PSID user = currentUser(userBuf);
  if (owner == nullptr || user == nullptr || !IsValidSid(owner)) return {};
  if (EqualSid(owner, user) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      IsWellKnownSid(owner, WinLocalSystemSid)) {
    return {};
  }
  return fail(dir + " gehört einem anderen Benutzer");
}

}  // namespace base
