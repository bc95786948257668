#pragma once
// Windows only: the security identifiers the folder helpers compare and grant.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace base {

// The user this process runs as, as a security identifier (in buf).
inline PSID currentUser(std::vector<unsigned char>& buf) {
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
inline PSID wellKnown(WELL_KNOWN_SID_TYPE type, std::vector<unsigned char>& buf) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  buf.resize(size);
  if (!CreateWellKnownSid(type, nullptr, buf.data(), &size)) return nullptr;
  return buf.data();
}

}  // namespace base
