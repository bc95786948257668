#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "base/env.h"
#include "base/wintext.h"

namespace base {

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

}  // namespace base
