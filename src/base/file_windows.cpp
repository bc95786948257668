// Windows side of base::File: UTF-8 paths as UTF-16, handles not inherited by children.
#include <windows.h>

#include <utility>

#include "base/file.h"

namespace base {

namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::wstring widen(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for a GetLastError code, with the kinds callers compare.
Error windowsError(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = len > 0 ? narrow(buf, static_cast<int>(len)) : "Systemfehler " + std::to_string(code);
  LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  ErrorKind kind = ErrorKind::Plain;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kind = ErrorKind::Exists;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::Missing;
  return Error(std::move(text), kind);
}

}  // namespace

void File::release() {
  if (isOpen()) CloseHandle(handleOf(handle_));
  handle_ = kClosed;
  if (remove_) DeleteFileW(widen(path_).c_str());
  remove_ = false;
}

Result<File> File::create(const std::string& path, unsigned /*mode*/) {
  // CREATE_NEW fails on anything at path, a link included; without
  // FILE_FLAG_OPEN_REPARSE_POINT nothing is followed because nothing is opened.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path, true);
}

Result<File> File::openRead(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsError(GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path, false);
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

Status File::sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return fail(windowsError(GetLastError()));
  return {};
}

Status File::close() {
  if (!isOpen()) return {};
  HANDLE h = handleOf(std::exchange(handle_, kClosed));
  if (!CloseHandle(h)) return fail(windowsError(GetLastError()));
  return {};
}

}  // namespace base
