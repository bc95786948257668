// Windows: the program file is "Tarnwick/Tarnwick.exe" in the archive. A running
// program file cannot be replaced, only renamed, so the old one is moved aside
// (renameAside) and removed by CleanupOld at the next start.
#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "brand/update.h"

namespace brand {

namespace {

std::string toUtf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string modulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return toUtf8(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

bool isBinaryInZip(std::string_view name) {
  return name == "Tarnwick/Tarnwick.exe" || name == "Brisken/Brisken.exe";
}

std::string_view platformWord() { return "windows"; }

std::string programPath(bool resolveLinks) {
  std::string path = modulePath();
  if (!resolveLinks || path.empty()) return path;
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), static_cast<int>(wide.size()));
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return path;
  std::wstring final(buf.data(), n);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.rfind(L"\\\\?\\", 0) == 0) {
    final = final.substr(4);
  }
  return toUtf8(final);
}

base::Status placeProgram(const std::string& extracted, const std::string& program) {
  return renameAside(extracted, program, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace brand
