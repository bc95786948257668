#include <SDL.h>
#include <malloc.h>

#include "ui/system.h"

namespace ui {

const char* systemName() { return "linux"; }

bool firewallHint() { return false; }

bool noDisplay() {
  auto unset = [](const char* name) {
    const char* v = SDL_getenv(name);
    return v == nullptr || *v == '\0';
  };
  return unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER");
}

// malloc keeps what a build freed (pixels, the packer's and rasteriser's buffers)
// unless asked to give it back.
void returnFreedMemory() { malloc_trim(0); }

}  // namespace ui
