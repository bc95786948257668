// Windows tells a per-monitor DPI aware window of a new scale, also on the same monitor
// (the user changed the display's scale in the settings), with WM_DPICHANGED.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: SDL_syswm.h reads its types.
#include <SDL_syswm.h>

#include "ui/scale.h"

namespace ui {

bool scaleChanged(const SDL_SysWMmsg& msg) {
  return msg.subsystem == SDL_SYSWM_WINDOWS && msg.msg.win.msg == WM_DPICHANGED;
}

// Windows sends WM_DPICHANGED to every per-monitor DPI aware window without asking.
void watchScaleChanges(SDL_Window* /*sw*/) {}

}  // namespace ui
