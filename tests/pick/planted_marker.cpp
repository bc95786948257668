// Planted beside a program by tests/pick/windows_planted.sh, named after a system DLL
// (version.dll, ...) or as explorer.exe: whenever it is loaded or started, it leaves
// "<its own file name>.ran" in the folder named by TARNWICK_MARKER_DIR. Its exports
// (from a .def naming the functions the probe calls) all do nothing.
#include <windows.h>

namespace {

void mark(HMODULE self) {
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self, own, MAX_PATH);
  wchar_t dir[MAX_PATH];
  const DWORD d = GetEnvironmentVariableW(L"TARNWICK_MARKER_DIR", dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || d == 0 || d >= MAX_PATH) return;
  const wchar_t* name = own;
  for (const wchar_t* p = own; *p != 0; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  wchar_t path[2 * MAX_PATH + 8];
  wsprintfW(path, L"%s\\%s.ran", dir, name);
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

extern "C" {

__declspec(dllexport) int planted_stub() { return 0; }

#ifdef PLANTED_DLL
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) mark(self);
  return TRUE;
}
#else
int main() {
  mark(nullptr);
  return 0;
}
#endif
}
