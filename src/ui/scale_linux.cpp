// The desktop's scale on Linux: environment variables and, on X11, the Xft.dpi
// resource. Xlib is opened at run time as SDL opens it, so the program needs no
// X library where it runs on Wayland alone.

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdlib>

#include "ui/scale.h"
#include "ui/x11_linux.h"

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

void watchScaleChanges(SDL_Window* sw) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sw, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(Display*, Window, long);
  auto get = reinterpret_cast<GetAttributes>(x11Symbol("XGetWindowAttributes"));
  auto select = reinterpret_cast<SelectInput>(x11Symbol("XSelectInput"));
  Display* d = info.info.x11.display;
  XWindowAttributes a{};
  if (get == nullptr || select == nullptr || get(d, DefaultRootWindow(d), &a) == 0) return;
  // Added to what SDL already hears from the root window.
  select(d, DefaultRootWindow(d), a.your_event_mask | PropertyChangeMask);
}

bool scaleChanged(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = msg.msg.x11.event;
  using InternAtom = Atom (*)(Display*, const char*, Bool);
  static const auto intern = reinterpret_cast<InternAtom>(x11Symbol("XInternAtom"));
  if (e.type != PropertyNotify || intern == nullptr) return false;
  // xrdb, or the desktop's settings daemon, rewrote the resources: Xft.dpi may be new.
  static const Atom resources = intern(e.xproperty.display, "RESOURCE_MANAGER", False);
  return e.xproperty.atom == resources && e.xproperty.window == DefaultRootWindow(e.xproperty.display);
}

}  // namespace ui
