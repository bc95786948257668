// Starts as the program does and then uses what a planted file could hijack:
//   planted_probe SHOW    one call into each system DLL the program delay-loads, then SHOW
//                         is shown in the explorer (pick::Open)
// Built twice: planted_probe with the program's protection (restrictDllSearch, the
// delay-import libraries); planted_probe_plain (PLANTED_PLAIN) without it, importing the
// DLLs as usual and starting "explorer.exe" by bare name, as the program once did, so
// that tests/pick/windows_planted.sh can show its markers do get loaded.
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <mmsystem.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/wintext.h"
#include "pick/pick.h"
#include "pick/windows_text.h"
#ifndef PLANTED_PLAIN
#include "startup.h"
#endif

int main() {
#ifndef PLANTED_PLAIN
  restrictDllSearch();
#endif
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 2) {
    std::fprintf(stderr, "usage: planted_probe SHOW\n");
    return 2;
  }
  const std::wstring show = argv[1];
  LocalFree(argv);

  // A planted DLL's functions do nothing, so these show where each one came from.
  DWORD handle = 0;
  const DWORD versionInfo = GetFileVersionInfoSizeW(base::system32File(L"kernel32.dll").c_str(), &handle);
  const DWORD ms = timeGetTime();
  DWORD interfaces = 0;
  const DWORD ifResult = GetNumberOfInterfaces(&interfaces);
  wchar_t user[256];
  ULONG userLen = 256;
  const BOOLEAN named = GetUserNameExW(NameSamCompatible, user, &userLen);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  unsigned char random[8] = {};
  const NTSTATUS rnd = BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::printf("version %lu winmm %d iphlpapi %lu secur32 %d crypt32 %d bcrypt %ld\n", versionInfo, ms != 0, ifResult,
              named, store != nullptr, static_cast<long>(rnd));
  if (store != nullptr) CertCloseStore(store, 0);

#ifdef PLANTED_PLAIN
  std::wstring line = base::wide(pick::windowsCommandLine({"explorer.exe", "/select,", base::narrow(show)}));
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  pick::Open(base::narrow(show));
#endif
  std::fflush(stdout);
  return 0;
}
