#pragma once
// The picture the window system shows for the window (title bar, task switcher): the
// company pack's icon where it has one, else the built-in one.

#include <string_view>
#include <vector>

#include "brand/theme.h"

namespace ui {

struct IconPixels {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;  // w × h pixels, four bytes each, rows top down
};

// A PNG's pixels; empty when it is not one.
IconPixels decodePng(std::string_view png);
// px made no larger than side × side, each pixel the average of those it covers.
IconPixels shrink(const IconPixels& px, int side);
// The theme's icon, or the built-in one where the theme has none or a broken one, at
// most kWindowIconSide square: window systems show it small, and X11 carries every
// pixel in a property of the window.
inline constexpr int kWindowIconSide = 64;
IconPixels windowIcon(const brand::Theme& theme);

}  // namespace ui
