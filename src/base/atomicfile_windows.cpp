// The renames of atomic writes on Windows, through write-through moves.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/atomicfile.h"
#include "base/folder.h"
#include "base/wintext.h"

namespace base {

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

}  // namespace base
