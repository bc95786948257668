/*
 * Turns the desktop's scaling hints into one drawing factor and places the first window inside the
 * usable screen area. The X resource text is searched by xftDpiFrom, whose result reaches
 * chooseScale through ScaleHints; placeWindow relies on fitWindow for the size. The functions
 * depend on their arguments alone.
 */
#include "ui/scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ui {

namespace {

// Accepts a finite number above zero that fills the whole trimmed text, so "2x", "0" and "inf"
// give nothing and chooseScale moves on to the next hint.
std::optional<float> number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  float v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

float chooseScale(const ScaleHints& h) {
  float f = 1;
  if (auto g = number(h.gdkScale))
    f = *g;
  else if (auto q = number(h.qtScale))
    f = *q;
  else if (h.xftDpi && *h.xftDpi > 0)
    f = *h.xftDpi / 96.0f;
  // A factor of 2 at a pixelRatio of 2 becomes 1, so the window is not enlarged twice.
  if (h.pixelRatio > 1) f /= h.pixelRatio;
  // Steps of a quarter keep dp sizes on whole pixels; never below 1, nor absurdly large.
  return std::clamp(std::round(f * 4) / 4, 1.0f, 4.0f);
}

std::optional<float> xftDpiFrom(std::string_view resources) {
  while (!resources.empty()) {
    const size_t nl = resources.find('\n');
    std::string_view line = resources.substr(0, nl);
    // A last line without a line break empties the rest, which ends the loop.
    resources = nl == std::string_view::npos ? std::string_view() : resources.substr(nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    // "Xft.dpi" or the loose binding "*dpi"/"Xft*dpi" that some desktops write.
    if (key == "Xft.dpi" || key == "Xft*dpi" || key == "*dpi") return number(line.substr(colon + 1));
  }
  return std::nullopt;
}

Placement placeWindow(Size want, Size min, Rect usable, Frame frame) {
  Placement p;
  if (usable.w <= 0 || usable.h <= 0) {
    // An empty usable size means no upper limit to fitWindow; the position stays 0, 0.
    p.size = fitWindow(want, min, {});
    p.min = min;
    return p;
  }
  // At least 1, because fitWindow would take 0 or less as no limit.
  const Size room{std::max(1, usable.w - frame.left - frame.right), std::max(1, usable.h - frame.top - frame.bottom)};
  // Lowered first, since fitWindow applies the minimum last and would otherwise exceed the room.
  p.min = {std::min(min.w, room.w), std::min(min.h, room.h)};
  p.size = fitWindow(want, p.min, room);
  // Centres the contents: 1920 wide with borders of 8 leaves 1904, so a width of 1000 starts at 8
  // + 452 = 460.
  p.x = usable.x + frame.left + (room.w - p.size.w) / 2;
  p.y = usable.y + frame.top + (room.h - p.size.h) / 2;
  return p;
}

Size fitWindow(Size want, Size min, Size usable) {
  Size s = want;
  if (usable.w > 0) s.w = std::min(s.w, usable.w);
  if (usable.h > 0) s.h = std::min(s.h, usable.h);
  s.w = std::max(s.w, min.w);
  s.h = std::max(s.h, min.h);
  return s;
}

}  // namespace ui
