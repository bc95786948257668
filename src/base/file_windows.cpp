// Windows side of base::File: UTF-8 paths as UTF-16, handles not inherited by children.
#include <windows.h>

#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "base/wintext.h"

namespace base {

namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void File::release() {
  if (isOpen()) CloseHandle(handleOf(handle_));
  handle_ = kClosed;
  if (remove_) DeleteFileW(wide(path_).c_str());
  remove_ = false;
}

Result<File> File::create(const std::string& path, unsigned /*mode*/) {
  // CREATE_NEW fails on anything at path, a link included; without
  // FILE_FLAG_OPEN_REPARSE_POINT nothing is followed because nothing is opened.
  // A name with a leading dot is hidden on POSIX (the temporary file of a receive);
  // Windows needs the attribute for that.
  const DWORD attrs = lastElement(path).starts_with('.') ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path, true);
}

Result<File> File::openRead(const std::string& path) {
  // As Explorer copies: a document that another program holds open for writing (an
  // editor, a mail program, a log) can still be read.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path, false);
}

Result<File> File::openAt(const std::string& path, uint64_t offset) {
  // A reparse point is opened as itself and refused below, never followed. Others may
  // read it meanwhile: the check of a resumed file reads its beginning back.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  File f(reinterpret_cast<std::intptr_t>(h), path, true);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(windowsError(GetLastError()));
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail(windowsError(ERROR_INVALID_PARAMETER));
  }
  if (auto sk = f.seek(offset); !sk) return fail(sk.error());
  if (!SetEndOfFile(h)) return fail(windowsError(GetLastError()));
  return f;
}

Status File::seek(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handleOf(handle_), to, nullptr, FILE_BEGIN)) return fail(windowsError(GetLastError()));
  return {};
}

Status File::write(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // The count is a DWORD; 1 GiB a call stays well inside it.
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD wrote = 0;
    if (!WriteFile(handleOf(handle_), p, want, &wrote, nullptr)) return fail(windowsError(GetLastError()));
    p += wrote;
    n -= wrote;
  }
  return {};
}

Result<size_t> File::read(void* data, size_t n) {
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(handleOf(handle_), data, want, &got, nullptr)) return fail(windowsError(GetLastError()));
  return static_cast<size_t>(got);
}

Status File::setMode(unsigned /*mode*/) { return {}; }

Status File::unhide() {
  FILE_BASIC_INFO info{};  // times left at zero stay as they are
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handleOf(handle_), FileBasicInfo, &info, sizeof info)) {
    return fail(windowsError(GetLastError()));
  }
  return {};
}

Status File::sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return fail(windowsError(GetLastError()));
  return {};
}

void File::startWriteback(uint64_t, uint64_t) {}

void File::finishWriteback(uint64_t, uint64_t) {}

Status File::close() {
  if (!isOpen()) return {};
  HANDLE h = handleOf(std::exchange(handle_, kClosed));
  if (!CloseHandle(h)) return fail(windowsError(GetLastError()));
  return {};
}

Result<bool> pathExists(const std::string& path) {
  // The attributes of the name itself: a link counts even when its target is gone.
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return fail(windowsError(err));
}

Result<FileStamp> fileStamp(const std::string& path) {
  // The attributes alone: open for nobody's data, and shared with every other opener.
  HANDLE h =
      CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                  GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(windowsError(err));
  return FileStamp{standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

}  // namespace base
