// Plays a drag source towards a window, as a file manager does on X11: sends XdndEnter
// (offering a list of files) and XdndPosition over the window's middle, waits, then
// sends XdndLeave. The source window lives until then, as a real one does: the target
// answers it; "vanish" ends without XdndLeave, as a source that crashed. A helper for
// window_test.sh.
//   xdnd_probe <window id> <seconds over the window> [vanish]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  const bool vanish = argc == 4 && std::strcmp(argv[3], "vanish") == 0;
  if (argc != 3 && !vanish) {
    std::fprintf(stderr, "usage: xdnd_probe <window> <seconds> [vanish]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window target = std::strtoul(argv[1], nullptr, 0);
  // The source: a window of our own that is never shown.
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
  };
  XWindowAttributes a{};
  XGetWindowAttributes(d, target, &a);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, target, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  send("XdndEnter", 5L << 24, static_cast<long>(XInternAtom(d, "text/uri-list", False)), 0, 0);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
       static_cast<long>(XInternAtom(d, "XdndActionCopy", False)));
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  if (argc == 3) send("XdndLeave", 0, 0, 0, 0);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
