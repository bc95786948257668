#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "base/path.h"
#include "base/wintext.h"

namespace base {

const PathStyle kNativePathStyle = PathStyle::Windows;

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

}  // namespace base
