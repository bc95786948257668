// The desktop's scale on Linux: environment variables and, on X11, the Xft.dpi
// resource. Xlib is opened at run time as SDL opens it, so the program needs no
// X library where it runs on Wayland alone.

#include <dlfcn.h>

#include <cstdlib>

#include "ui/scale.h"

namespace ui {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::optional<float> xResourceDpi() {
  if (env("DISPLAY").empty()) return std::nullopt;
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return std::nullopt;
  using OpenFn = void* (*)(const char*);
  using StringFn = char* (*)(void*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto resources = reinterpret_cast<StringFn>(dlsym(lib, "XResourceManagerString"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  std::optional<float> dpi;
  if (open != nullptr && resources != nullptr && close != nullptr) {
    // A connection of its own: the resources are read when it opens, so a change
    // made with xrdb since the last look is seen.
    if (void* d = open(nullptr)) {
      if (const char* text = resources(d)) dpi = xftDpiFrom(text);
      close(d);
    }
  }
  dlclose(lib);
  return dpi;
}

}  // namespace

ScaleHints desktopHints(float pixelRatio) {
  ScaleHints h;
  h.gdkScale = env("GDK_SCALE");
  h.qtScale = env("QT_SCALE_FACTOR");
  h.xftDpi = xResourceDpi();
  h.pixelRatio = pixelRatio;
  return h;
}

}  // namespace ui

namespace ui {

// X11 says a scale change through the resources (Xft.dpi), which are read anew when
// the window moves to another display; a change on the same display needs a restart.
bool scaleChanged(const SDL_SysWMmsg& /*msg*/) { return false; }

}  // namespace ui
