#pragma once
// How fast a transfer moves now and how long it still takes, from its bytes done as
// seen at frame times, and what a finished one took. Times are ms since the epoch
// (the frame's time stamp), so tests give their own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace ui {

class Pace {
 public:
  // The speed is that of the last few seconds, not of the whole transfer.
  static constexpr int64_t kWindowMs = 4000;
  // A shorter span says too little to be shown.
  static constexpr int64_t kMinSpanMs = 1000;
  // This long without a byte reads "angehalten".
  static constexpr int64_t kStallMs = 3000;

  // Notes the bytes done at nowMs. A clock that went back or a count that fell starts over.
  void add(int64_t nowMs, int64_t done);
  // Bytes per second over the window; nothing until it spans kMinSpanMs.
  std::optional<double> speed() const;
  // Nothing moved for kStallMs up to nowMs.
  bool stalled(int64_t nowMs) const;

 private:
  struct Sample {
    int64_t ms = 0, done = 0;
  };
  std::deque<Sample> samples_;  // oldest first; the first may lie before the window so it spans all of it
  int64_t movedMs_ = 0;         // when done last grew, or the first sample
};

// "noch 8 s", "noch 45 s" (steps of 5 s from 10 s on), "noch 2 Min.", "noch 1 Std. 5 Min.",
// rounded up; empty when not finite, not positive or beyond 99 hours.
std::string timeLeft(double seconds);
// A finished transfer's duration: "unter 1 s", "12 s", "2 Min. 5 s", "1 Std. 5 Min.", rounded.
std::string tookText(std::chrono::milliseconds took);
// What a running row says after its sizes: "31,0 MB/s · noch 2 Min.", "angehalten", or
// empty while the speed is not known. Nothing is stalled once all bytes are there.
std::string paceText(const Pace& p, int64_t nowMs, int64_t done, int64_t total);
// A finished row's "12 s · 85,0 MB/s": the bytes over the time they took to move.
std::string finishedText(int64_t bytes, std::chrono::milliseconds took);

}  // namespace ui
