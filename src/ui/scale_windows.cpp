// The scale on Windows: the program is per-monitor DPI aware, so its window gets
// physical pixels and the density is the DPI of the monitor the window is on, / 96.
// Before the window exists, the system's DPI (that of the primary monitor, where the
// window opens).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

#include "ui/scale.h"

namespace ui {

namespace {

// SDL's window, made on this thread: the first top-level window of the thread with
// SDL's window class (the input method's hidden windows are left out).
HWND ownWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[32] = {};
        if (GetClassNameW(w, cls, 32) > 0 && std::wstring_view(cls) == L"SDL_app") {
          *reinterpret_cast<HWND*>(out) = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::optional<float> windowDpi() {
  if (HWND w = ownWindow()) {
    if (UINT dpi = GetDpiForWindow(w); dpi > 0) return static_cast<float>(dpi);
  }
  if (UINT dpi = GetDpiForSystem(); dpi > 0) return static_cast<float>(dpi);
  return std::nullopt;
}

}  // namespace

ScaleHints desktopHints(float pixelRatio) {
  ScaleHints h;
  h.xftDpi = windowDpi();
  h.pixelRatio = pixelRatio;
  return h;
}

}  // namespace ui
