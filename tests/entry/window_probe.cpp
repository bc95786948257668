// Looks at and handles the program's window as another program would, for
// tools/windows-window.sh:
//   window_probe minimize TITLE     minimises the top-level window titled TITLE
//   window_probe state TITLE        prints "minimized" or "normal"
// Exits 1 when no such window exists.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe minimize|state TITLE\n");
    return 2;
  }
  const std::wstring what = argv[1];
  HWND w = FindWindowW(nullptr, argv[2]);
  LocalFree(argv);
  if (w == nullptr) return 1;
  if (what == L"minimize") {
    ShowWindow(w, SW_MINIMIZE);
    return 0;
  }
  std::printf("%s\n", IsIconic(w) ? "minimized" : "normal");
  return 0;
}
