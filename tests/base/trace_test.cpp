/*
 * Checks when tracing is on and what a trace line looks like. A test installs a sink that collects
 * lines in a local vector, calls trace(), and removes the sink before looking at the result. The
 * sink is shared by the whole process and refers to locals, so it must be removed before they go.
 */
#include "base/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(Trace, OnlyAValueOtherThanZeroAsksForIt) {
  struct Case {
    const char* value;
    bool wanted;
  };
  // Just the exact text "0" turns tracing off, so "00" turns it on; nullptr is what getenv gives
  // for an unset variable.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
  for (const auto& c : cases) EXPECT_EQ(base::traceWanted(c.value), c.wanted) << (c.value ? c.value : "(unset)");
}

TEST(Trace, FollowsTheEnvironmentUnlessASinkIsSet) {
  EXPECT_EQ(base::tracing(), base::traceWanted(std::getenv("TARNWICK_TRACE")));
  std::vector<std::string> lines;
  base::setTraceSink([&](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(base::tracing());
  base::trace("server", "handshake with {} failed: {}", "10.0.0.7", "wrong version number");
  base::setTraceSink({});
  EXPECT_EQ(base::tracing(), base::traceWanted(std::getenv("TARNWICK_TRACE")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Tarnwick trace ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" server: handshake with 10.0.0.7 failed: wrong version number\n")) << lines[0];
}

TEST(Trace, LinesFromManyThreadsStayWhole) {
  std::mutex mu;
  std::vector<std::string> lines;
  base::setTraceSink([&](const std::string& line) {
    // The sink locks for itself, so the vector stays intact even if several threads call it at
    // once.
    std::lock_guard lk(mu);
    lines.push_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) base::trace("test", "thread {} line {}", t, i);
    });
  }
  // Joining first lets the 4 × 100 lines reach the sink before it is removed, and the vector can
  // then be read without the lock.
  for (auto& th : threads) th.join();
  base::setTraceSink({});
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& l : lines) EXPECT_NE(l.find(": thread "), std::string::npos) << l;
}

}  // namespace
