/*
 * Scales dp to whole pixels and passes redraw and clipboard requests on, unless disabled or
 * without a window.
 */
#include "ui/ctx.h"

#include <cmath>

namespace ui {

float Ctx::px(float dp) const { return std::round(dp * density); }

void Ctx::redrawAt(std::chrono::steady_clock::time_point t) const {
  if (!disabled && win != nullptr) win->redrawAt(t);
}

void Ctx::clipboard(const std::string& text) const {
  if (!disabled && win != nullptr) win->setClipboard(text);
}

}  // namespace ui
