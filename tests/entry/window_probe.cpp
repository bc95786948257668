// Looks at and handles the program's window as another program would, for
// tools/windows-window.sh:
//   window_probe minimize TITLE     minimises the top-level window titled TITLE
//   window_probe state TITLE        prints "minimized" or "normal"
//   window_probe tray -             prints "icon" when the program's notification-area
//                                   icon is there (its notifier's hidden window has
//                                   one), else "none"
// Exits 1 when no such window exists.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe minimize|state|tray TITLE\n");
    return 2;
  }
  const std::wstring what = argv[1];
  HWND w = what == L"tray" ? FindWindowW(L"TarnwickNotify", nullptr) : FindWindowW(nullptr, argv[2]);
  LocalFree(argv);
  if (w == nullptr) return 1;
  if (what == L"tray") {
    // The shell changes only an icon it has.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"Tarnwick");
    std::printf("%s\n", Shell_NotifyIconW(NIM_MODIFY, &nid) ? "icon" : "none");
    return 0;
  }
  if (what == L"minimize") {
    ShowWindow(w, SW_MINIMIZE);
    return 0;
  }
  std::printf("%s\n", IsIconic(w) ? "minimized" : "normal");
  return 0;
}
