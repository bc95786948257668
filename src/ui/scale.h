#pragma once
// How large the window draws: the scale the desktop asks for, and a first window
// size that fits the screen.

#include <optional>
#include <string>
#include <string_view>

// From SDL_syswm.h, which brings the window system's headers (and their macros).
struct SDL_SysWMmsg;
struct SDL_Window;

namespace ui {

// What the desktop says about scaling; empty where it says nothing.
struct ScaleHints {
  std::string gdkScale;         // GDK_SCALE
  std::string qtScale;          // QT_SCALE_FACTOR
  std::optional<float> xftDpi;  // the X resource Xft.dpi; on Windows the window's DPI
  float pixelRatio = 1;         // drawable pixels per window unit (SDL's high-DPI, e.g. Wayland)
};

// The density in window units: the user's explicit factor first, then the desktop's
// font resolution; none of them gives 1. Where the compositor already scales the
// window (pixelRatio > 1), window units are logical and the factor is divided by it.
float chooseScale(const ScaleHints& h);

// The value of Xft.dpi in an X resource database text (RESOURCE_MANAGER).
std::optional<float> xftDpiFrom(std::string_view resources);

// The desktop's hints as far as the platform can read them (environment, X resources).
ScaleHints desktopHints(float pixelRatio);

struct Size {
  int w = 0, h = 0;
};
// The window's size: the wanted one shrunk to the usable area, never below the minimum.
Size fitWindow(Size want, Size min, Size usable);

// The window system's frame around the window's contents (title bar, borders), in pixels.
struct Frame {
  int top = 0, left = 0, bottom = 0, right = 0;
};
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The contents' size and place so that the window with its frame lies in the usable
// area, centred; the minimum gives way where even it would not fit.
struct Placement {
  Size size, min;
  int x = 0, y = 0;  // of the contents
};
Placement placeWindow(Size want, Size min, Rect usable, Frame frame);

// A message of the window system that says the window's scale changed where it is
// (Windows: WM_DPICHANGED; X11: new resources, where Xft.dpi lives); from the platform
// file. watchScaleChanges asks the window system for such messages once the window is up.
bool scaleChanged(const SDL_SysWMmsg& msg);
void watchScaleChanges(SDL_Window* sw);

}  // namespace ui
