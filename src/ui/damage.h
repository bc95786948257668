#pragma once
// What changed on screen from one frame to the next, read from the toolkit's draw
// lists. An idle window with one small animation (the search spinner) then redraws
// only the animation's square, and a frame that draws what the last one drew is
// not drawn at all: with software rendering each full frame costs milliseconds.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace ui {

struct Damage {
  enum Kind { None, Part, All } kind = All;
  ImVec4 rect{0, 0, 0, 0};  // Part: the changed area in display coordinates (x1, y1, x2, y2)
};

class FrameDiff {
 public:
  // Compares the frame with the one given last time and keeps it for the next.
  // A frame whose draw commands differ in number, order, texture or clip gives
  // All; so do changes over more than a third of the display, where a partial
  // redraw saves little.
  Damage next(const ImDrawData& frame);
  // The next frame counts as changed everywhere (resize, expose, new atlas).
  void forget() { lists_.clear(); }

 private:
  struct Cmd {
    float clip[4];
    ImTextureID texture;
    unsigned elems, idxOffset, vtxOffset;
    bool operator==(const Cmd&) const = default;
  };
  struct List {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    std::vector<Cmd> cmds;
  };
  std::vector<List> lists_, spare_;
  ImVec2 size_{0, 0};
};

// Limits every draw command of the frame to rect, so drawing it touches only there.
void clipTo(ImDrawData& frame, const ImVec4& rect);

// When to draw changes that come from other tasks (transfer progress, devices heard):
// they may come hundreds of times a second, and every frame costs a core's time that a
// transfer needs, while a person reads progress a few times a second. Not thread-safe.
class BackgroundPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::milliseconds(100);

  // A change came at now: when to draw it (at now or later), or nothing when a frame is
  // already planned that will show it.
  std::optional<Clock::time_point> changed(Clock::time_point now) {
    if (planned_) return std::nullopt;
    planned_ = true;
    return std::max(now, last_ + kInterval);
  }
  // A frame was drawn at now: it shows every change so far.
  void drawn(Clock::time_point now) {
    planned_ = false;
    last_ = now;
  }

 private:
  bool planned_ = false;
  Clock::time_point last_{};
};

}  // namespace ui
