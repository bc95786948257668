// A transfer's pace as the transfers list tells it: speed over the last seconds, time
// left, a stall, and what a finished one took. Times are given, never waited for.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ui/pace.h"

namespace {

using namespace std::chrono_literals;

// The expected texts write this binary unit as "MB": 100 * MiB a second reads "100,0 MB/s".
constexpr int64_t MiB = 1024 * 1024;

// The time left rounds up, in coarser steps the longer it is. 41 s becomes 45 s, 55.5 s becomes a
// full minute, 61 s two minutes, and 3541 s passes 59 minutes and so reads one hour.
TEST(Pace, TimeLeft) {
  struct Case {
    double seconds;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, infinite and NaN seconds give an empty text, and so does one second more than
  // 99 hours; the caller then has nothing to show.
  for (const Case& c : {Case{0, ""},
                        Case{-3, ""},
                        Case{inf, ""},
                        Case{std::nan(""), ""},
                        Case{0.2, "noch 1 s"},
                        Case{8, "noch 8 s"},
                        Case{9.01, "noch 10 s"},
                        Case{41, "noch 45 s"},
                        Case{45, "noch 45 s"},
                        Case{55, "noch 55 s"},
                        Case{55.5, "noch 1 Min."},
                        Case{60, "noch 1 Min."},
                        Case{61, "noch 2 Min."},
                        Case{119, "noch 2 Min."},
                        Case{3540, "noch 59 Min."},
                        Case{3541, "noch 1 Std."},
                        Case{3600, "noch 1 Std."},
                        Case{3601, "noch 1 Std. 1 Min."},
                        Case{3900, "noch 1 Std. 5 Min."},
                        Case{99 * 3600, "noch 99 Std."},
                        Case{99 * 3600 + 1, ""}})
    EXPECT_EQ(ui::timeLeft(c.seconds), c.want) << c.seconds;
}

// A finished duration rounds to the nearest unit, unlike the time left: 1499 ms is 1 s and 1500 ms
// is 2 s. From an hour on the seconds go into the minutes: 3929 s is 65 min 29 s and stays at 5
// Min., 3930 s turns to 6. Below 1000 ms nothing is rounded up to a second.
TEST(Pace, Took) {
  struct Case {
    std::chrono::milliseconds took;
    const char* want;
  };
  for (const Case& c : {Case{0ms, "unter 1 s"}, Case{999ms, "unter 1 s"}, Case{1000ms, "1 s"}, Case{1499ms, "1 s"},
                        Case{1500ms, "2 s"}, Case{12s, "12 s"}, Case{59499ms, "59 s"}, Case{59500ms, "1 Min."},
                        Case{125s, "2 Min. 5 s"}, Case{3599499ms, "59 Min. 59 s"}, Case{3599500ms, "1 Std."},
                        Case{3900s, "1 Std. 5 Min."}, Case{3929s, "1 Std. 5 Min."}, Case{3930s, "1 Std. 6 Min."}})
    EXPECT_EQ(ui::tookText(c.took), c.want) << c.took.count();
}

TEST(Pace, Finished) {
  struct Case {
    int64_t bytes;
    std::chrono::milliseconds took;
    const char* want;
  };
  // 19 bytes in 2 ms are 9500 bytes a second, shown as 9 KB/s. No bytes in no time leave the rate
  // out, so there is no division by zero to show.
  for (const Case& c : {Case{12 * 85 * MiB, 12s, "12 s · 85,0 MB/s"}, Case{19, 2ms, "unter 1 s · 9 KB/s"},
                        Case{0, 0ms, "unter 1 s"}, Case{300 * MiB, 125s, "2 Min. 5 s · 2,4 MB/s"}})
    EXPECT_EQ(ui::finishedText(c.bytes, c.took), c.want) << c.bytes;
}

// (ms, bytes done) samples at a steady rate from one time to another, every half second.
std::vector<std::pair<int64_t, int64_t>> steady(int64_t fromMs, int64_t toMs, int64_t startDone, int64_t perSecond) {
  std::vector<std::pair<int64_t, int64_t>> out;
  // Each count is worked out from the start, so rounding does not add up. steady(2500, 10000, 70 *
  // MiB, 100 * MiB) gives 16 samples and ends at 820 MiB.
  for (int64_t ms = fromMs; ms <= toMs; ms += 500) out.emplace_back(ms, startDone + perSecond * (ms - fromMs) / 1000);
  return out;
}

// Nothing is sorted or merged here: the second run has to start later than the first ends, with
// its byte count carried on.
std::vector<std::pair<int64_t, int64_t>> join(std::vector<std::pair<int64_t, int64_t>> a,
                                              const std::vector<std::pair<int64_t, int64_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Pace, SpeedStallAndText) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> samples;
    int64_t nowMs, total;
    // nullopt means too little was seen to tell a speed; 0.0 means enough was seen and nothing
    // moved.
    std::optional<double> speed;  // bytes per second
    bool stalled;
    const char* text;
  };
  // The two stall rows differ by one millisecond. The last byte came at 2000, so 4999 is still
  // running and 5000, three seconds later, is stalled. At 4999 the speed is measured from the
  // sample at 500: 150 MiB in 4499 ms. At 5000 it is measured from 1000: 100 MiB in 4 s. With all
  // bytes there the text stays empty although stalled() is true, and a time that goes back leaves
  // no speed.
  const std::vector<Case> cases = {
      {"nothing seen", {}, 0, 100 * MiB, std::nullopt, false, ""},
      {"less than a second", {{0, 0}, {900, 90 * MiB}}, 900, 1000 * MiB, std::nullopt, false, ""},
      {"steady", steady(0, 4000, 0, 100 * MiB), 4000, 1000 * MiB, 100.0 * MiB, false, "100,0 MB/s · noch 6 s"},
      // 10 MiB/s for 2 s, then 100 MiB/s: the window holds only the fast part.
      {"faster later", join(steady(0, 2000, 0, 10 * MiB), steady(2500, 10000, 20 * MiB + 50 * MiB, 100 * MiB)), 10000,
       10240 * MiB, 100.0 * MiB, false, "100,0 MB/s · noch 2 Min."},
      {"slower later", join(steady(0, 5000, 0, 100 * MiB), steady(5500, 10000, 500 * MiB + 10 * MiB, 20 * MiB)), 10000,
       1000 * MiB, 20.0 * MiB, false, "20,0 MB/s · noch 20 s"},
      {"still within the stall time",
       join(steady(0, 2000, 0, 100 * MiB), {{3000, 200 * MiB}, {4000, 200 * MiB}, {4999, 200 * MiB}}), 4999, 1024 * MiB,
       150.0 * MiB * 1000 / 4499, false, "33,3 MB/s · noch 25 s"},
      {"stalled", join(steady(0, 2000, 0, 100 * MiB), {{3000, 200 * MiB}, {4000, 200 * MiB}, {5000, 200 * MiB}}), 5000,
       1024 * MiB, 25.0 * MiB, true, "angehalten"},
      {"nothing from the start", {{0, 0}, {1500, 0}, {3000, 0}}, 3000, 1024 * MiB, 0.0, true, "angehalten"},
      {"all bytes there", join(steady(0, 2000, 0, 50 * MiB), {{4000, 100 * MiB}, {8000, 100 * MiB}}), 8000, 100 * MiB,
       0.0, true, ""},
      {"clock went back", {{5000, 0}, {6000, 100 * MiB}, {1000, 100 * MiB}}, 1000, 1024 * MiB, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    ui::Pace p;
    for (const auto& [ms, done] : c.samples) p.add(ms, done);
    const std::optional<double> speed = p.speed();
    // Stops here on a mismatch, because the comparison below reads both optionals.
    ASSERT_EQ(speed.has_value(), c.speed.has_value()) << c.name;
    if (speed) {
      EXPECT_NEAR(*speed, *c.speed, 1.0) << c.name;
    }
    EXPECT_EQ(p.stalled(c.nowMs), c.stalled) << c.name;
    // The text is asked for with the same byte count that the last sample carried, or 0 without
    // samples.
    const int64_t done = c.samples.empty() ? 0 : c.samples.back().second;
    EXPECT_EQ(ui::paceText(p, c.nowMs, done, c.total), c.text) << c.name;
  }
}

}  // namespace
