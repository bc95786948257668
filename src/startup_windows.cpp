#include <windows.h>
#include <shellapi.h>

#include "base/wintext.h"
#include "startup.h"

void restrictDllSearch() {
  // Also for the dependencies of what loads later; the working folder is out too.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {
// Once more before the static constructors of every library, should one load a DLL.
__attribute__((constructor(101))) void restrictEarly() { restrictDllSearch(); }
}  // namespace

std::vector<std::string> programArgs(int, char**) {
  // argv is in the ANSI code page unless the manifest's UTF-8 page took effect (Windows 10
  // 1903 and later); the UTF-16 command line holds every name.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(base::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void allowForeground() { AllowSetForegroundWindow(ASFW_ANY); }
