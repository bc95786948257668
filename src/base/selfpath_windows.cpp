// Windows: the module's file name; with links resolved, the final path of the open file.
// A running program file cannot be deleted here, only renamed aside, so the name stays right.
#include <windows.h>

#include <string>
#include <vector>

#include "base/selfpath.h"
#include "base/wintext.h"

namespace base {

namespace {

std::wstring modulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return L"";
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// The final path of the file, without the "\\?\" prefix; empty when it cannot be had.
std::wstring finalPath(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return L"";
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return L"";
  std::wstring final(buf.data(), n);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + final.substr(8);
  if (final.rfind(L"\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

}  // namespace

Result<std::string> programPath(bool resolveLinks) {
  std::wstring path = modulePath();
  if (path.empty()) return fail("Programmdatei nicht gefunden");
  if (resolveLinks) {
    if (std::wstring final = finalPath(path); !final.empty()) path = final;
  }
  return narrow(path);
}

}  // namespace base
