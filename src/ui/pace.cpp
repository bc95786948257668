/*
 * Measures a transfer's recent speed from samples of its byte count and words speed, time left and
 * duration for its row. add() feeds the window that speed() reads and the time of last progress
 * that stalled() reads; paceText combines both for a running transfer, while finishedText needs
 * only totals.
 */
#include "ui/pace.h"

#include <cmath>

#include "ui/format.h"

namespace ui {

void Pace::add(int64_t nowMs, int64_t done) {
  if (!samples_.empty() && (nowMs < samples_.back().ms || done < samples_.back().done)) samples_.clear();
  // Must run before the push, as it compares with the previous sample; after a reset the stall
  // time starts anew too.
  if (samples_.empty() || done > samples_.back().done) movedMs_ = nowMs;
  samples_.push_back({nowMs, done});
  while (samples_.size() >= 2 && samples_[1].ms <= nowMs - kWindowMs) samples_.pop_front();
}

std::optional<double> Pace::speed() const {
  if (samples_.empty()) return std::nullopt;
  const Sample& a = samples_.front();
  const Sample& b = samples_.back();
  if (b.ms - a.ms < kMinSpanMs) return std::nullopt;
  // The span is at least kMinSpanMs here, so the division is never by zero.
  return static_cast<double>(b.done - a.done) * 1000.0 / static_cast<double>(b.ms - a.ms);
}

bool Pace::stalled(int64_t nowMs) const { return !samples_.empty() && nowMs - movedMs_ >= kStallMs; }

std::string timeLeft(double seconds) {
  // Also keeps the cast below within the range of int64_t.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 99.0 * 3600) return {};
  const auto s = static_cast<int64_t>(std::ceil(seconds));
  if (s < 10) return "noch " + std::to_string(s) + " s";
  // Rounds up to a multiple of 5: 11 gives 15, while 56 gives 60 and so falls through to "noch 1
  // Min.".
  const int64_t five = (s + 4) / 5 * 5;
  if (five < 60) return "noch " + std::to_string(five) + " s";
  const int64_t m = (s + 59) / 60;
  if (m < 60) return "noch " + std::to_string(m) + " Min.";
  std::string out = "noch " + std::to_string(m / 60) + " Std.";
  if (m % 60 != 0) out += " " + std::to_string(m % 60) + " Min.";
  return out;
}

std::string tookText(std::chrono::milliseconds took) {
  if (took.count() < 1000) return "unter 1 s";
  // Rounded before the unit is chosen, so 59,500 ms reads "1 Min." and not "60 s".
  const int64_t s = (took.count() + 500) / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) {
    std::string out = std::to_string(s / 60) + " Min.";
    if (s % 60 != 0) out += " " + std::to_string(s % 60) + " s";
    return out;
  }
  const int64_t m = (s + 30) / 60;
  std::string out = std::to_string(m / 60) + " Std.";
  if (m % 60 != 0) out += " " + std::to_string(m % 60) + " Min.";
  return out;
}

std::string paceText(const Pace& p, int64_t nowMs, int64_t done, int64_t total) {
  // The last bytes are there and the files are being placed: nothing is stuck.
  if (total > 0 && done >= total) return {};
  if (p.stalled(nowMs)) return "angehalten";
  const std::optional<double> speed = p.speed();
  // A speed of zero can come before the stall time is up; it would be a divisor below.
  if (!speed || *speed <= 0) return {};
  std::string out = humanSize(static_cast<int64_t>(*speed)) + "/s";
  // With a total of 0 the remainder is not positive, timeLeft gives nothing and the speed stands
  // alone.
  if (const std::string left = timeLeft(static_cast<double>(total - done) / *speed); !left.empty()) out += " · " + left;
  return out;
}

std::string finishedText(int64_t bytes, std::chrono::milliseconds took) {
  std::string out = tookText(took);
  if (took.count() <= 0) return out;
  const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(took.count());
  return out + " · " + humanSize(static_cast<int64_t>(perSecond)) + "/s";
}

}  // namespace ui
