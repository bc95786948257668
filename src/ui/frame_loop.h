#pragma once
// The frame loop: sleeps in SDL_WaitEventTimeout until there is something to draw,
// feeds SDL's events to the toolkit, and draws.

#include <SDL.h>

#include "ui/app.h"
#include "ui/notify.h"
#include "ui/window_sdl.h"

namespace ui {

// Runs frames until the window is closed or the program is asked to quit.
void runFrameLoop(App& app, SDL_Window* sw, SdlWindow& window, Uint32 wakeType, float density, Notifier& notifier);

}  // namespace ui
