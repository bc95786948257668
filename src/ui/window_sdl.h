#pragma once
// The SDL window's parts that the window's set-up and its frame loop share: the
// Window the frame code talks to, and the window's sizes and scale.

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brand/theme.h"
#include "ui/damage.h"
#include "ui/notify.h"
#include "ui/scale.h"
#include "ui/window.h"

namespace ui {

class SdlWindow final : public Window {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SdlWindow(Uint32 wakeType) : wakeType_(wakeType) {}

  void invalidate() override {
    // One wake event in the queue is enough.
    if (!queued_.exchange(true)) push(kDraw);
  }
  void invalidateSoon() override {
    const auto now = Clock::now();
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lk(mu_);
      due = pacer_.changed(now);
      if (!due) return;
      if (*due > now && (!next_ || *due < *next_)) next_ = *due;
    }
    if (*due <= now) {
      invalidate();
    } else {
      push(kReschedule);  // the loop may sleep without a time limit: it must see the new one
    }
  }
  void redrawAt(Clock::time_point t) override {
    std::lock_guard lk(mu_);
    if (!next_ || t < *next_) next_ = t;
  }
  void raise() override {
    raise_ = true;
    invalidate();
  }
  void setClipboard(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
  void attention(const std::string& summary, const std::string& body, const std::string& target) override {
    {
      std::lock_guard lk(mu_);
      notices_.push_back({summary, body, target});
    }
    push(kNotice);  // wakes the loop also while nothing is drawn
  }

  // Loop side. A wake event's code: draw, or only look at the next redraw time again.
  static constexpr Sint32 kDraw = 0, kReschedule = 1, kNotice = 2;
  void woke() { queued_ = false; }
  // A frame was drawn at now: a redraw asked for by then and the planned frame for
  // background changes are done.
  void drawn(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (next_ && *next_ <= now) next_.reset();
    pacer_.drawn(now);
  }
  bool takeRaise() { return raise_.exchange(false); }
  std::optional<Clock::time_point> next() {
    std::lock_guard lk(mu_);
    return next_;
  }
  std::vector<NotifyText> takeNotices() {
    std::lock_guard lk(mu_);
    return std::exchange(notices_, {});
  }

 private:
  const Uint32 wakeType_;
  std::atomic<bool> queued_{false};
  std::atomic<bool> raise_{false};
  void push(Sint32 code) {
    SDL_Event e{};
    e.type = wakeType_;
    e.user.code = code;
    SDL_PushEvent(&e);
  }

  std::mutex mu_;  // guards next_, notices_, pacer_
  std::optional<Clock::time_point> next_;
  BackgroundPacer pacer_;
  std::vector<NotifyText> notices_;
};

// The scale the desktop asks for this window (SDL's high-DPI drawable ratio included).
float windowDensity(SDL_Window* sw);
// The part of a display that windows may take; empty when unknown.
Size usableArea(int display);
// The same with its place on the desktop.
Rect usableRect(int display);
// The window system's frame around sw's contents; zero where it is not known (yet).
Frame windowFrame(SDL_Window* sw);
// A size in dp at a density, in pixels.
Size scaled(int w, int h, float density);
inline const Size kMinimumDp{420, 520};
// Fills the window with the palette's background.
void clearTo(const brand::Palette& pal);

}  // namespace ui
