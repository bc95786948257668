// X11 drag and drop: the XdndEnter, XdndLeave and XdndDrop messages a drag source
// sends to the window. Wayland sends none of these; there the hint shows at the drop.
#include <SDL_syswm.h>

#include "ui/dragover.h"
#include "ui/x11_linux.h"

namespace ui {

namespace {

using InternAtom = Atom (*)(Display*, const char*, Bool);
InternAtom internAtom() {
  static const auto fn = reinterpret_cast<InternAtom>(x11Symbol("XInternAtom"));
  return fn;
}

// SDL answers a drag source (XdndStatus, XdndFinished) by sending to its window. A
// source that closed its window meanwhile (it crashed, or it is done after the drop)
// makes that send fail, and Xlib's default handler for X errors ends the program.
using ErrorHandler = int (*)(Display*, XErrorEvent*);
ErrorHandler previousHandler = nullptr;

int ignoreLostDragSource(Display* d, XErrorEvent* e) {
  constexpr unsigned char kSendEvent = 25;  // X_SendEvent
  if (e->error_code == BadWindow && e->request_code == kSendEvent) return 0;
  return previousHandler != nullptr ? previousHandler(d, e) : 0;
}

}  // namespace

void guardDragSources() {
  // Once: installed twice, the handler would pass errors on to itself.
  static const bool done = [] {
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    if (auto set = reinterpret_cast<SetErrorHandler>(x11Symbol("XSetErrorHandler"))) {
      previousHandler = set(ignoreLostDragSource);
    }
    return true;
  }();
  (void)done;
}

std::optional<bool> dragOver(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& e = msg.msg.x11.event;
  const InternAtom intern = internAtom();
  if (e.type != ClientMessage || intern == nullptr) return std::nullopt;
  // Atoms belong to the display; the window has one.
  static const Atom enter = intern(e.xclient.display, "XdndEnter", False);
  static const Atom leave = intern(e.xclient.display, "XdndLeave", False);
  static const Atom drop = intern(e.xclient.display, "XdndDrop", False);
  if (e.xclient.message_type == enter) return true;
  if (e.xclient.message_type == leave || e.xclient.message_type == drop) return false;
  return std::nullopt;
}

}  // namespace ui
