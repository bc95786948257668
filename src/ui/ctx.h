#pragma once
// The per-frame layout context: scale, frame time and the window's requests.

#include <chrono>
#include <cstdint>
#include <string>

#include "ui/window.h"

namespace ui {

struct Ctx {
  float density = 1;      // px per dp (and per sp)
  int64_t nowMs = 0;      // frame time stamp, ms since the Unix epoch
  bool disabled = false;  // a disabled context takes no input and drops window requests
  Window* win = nullptr;

  float px(float dp) const;  // rounded to whole pixels
  void redrawAt(std::chrono::steady_clock::time_point t) const;
  void clipboard(const std::string& text) const;
};

}  // namespace ui
