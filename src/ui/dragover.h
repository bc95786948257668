#pragma once
// Whether files are being dragged over the window. SDL 2.26 reports a drop only when it
// happens; the window system's own messages say when a drag enters and leaves.

#include <optional>

// From SDL_syswm.h, which brings the window system's headers (and their macros).
struct SDL_SysWMmsg;

namespace ui {

// true when a drag enters the window, false when it leaves or drops, nothing for every
// other message. From the platform file (dragover_linux.cpp, dragover_windows.cpp).
std::optional<bool> dragOver(const SDL_SysWMmsg& msg);

// Keeps a drag source that closes its window early from ending the program (X11: SDL's
// answer to it fails). Called once the window system is up.
void guardDragSources();

}  // namespace ui
