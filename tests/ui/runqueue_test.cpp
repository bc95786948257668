// The queue through which other tasks hand changes to the UI task.

#include "ui/runqueue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "headless.h"

namespace {

TEST(RunQueue, RunsEveryClosureOnceInTheOrderEachTaskQueuedThem) {
  ui::RunQueue q;
  std::vector<std::pair<int, int>> ran;  // (task, step), UI task only
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t)
    tasks.emplace_back([&q, &ran, t] {
      for (int i = 0; i < 250; ++i) q.push([&ran, t, i] { ran.emplace_back(t, i); });
    });
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(ran.empty()) << "a closure ran before the UI task took the queue";
  q.run();
  ASSERT_EQ(ran.size(), 1000u);
  std::vector<int> next(4, 0);
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "task " << t;
  q.run();
  EXPECT_EQ(ran.size(), 1000u) << "a closure ran twice";
}

TEST(RunQueue, AClosureQueuedWhileRunningWaitsForTheNextRun) {
  ui::RunQueue q;
  int first = 0, second = 0;
  q.push([&] {
    ++first;
    q.push([&] { ++second; });
  });
  q.run();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  q.run();
  EXPECT_EQ(second, 1);
}

// Files handed over by another task (the single-instance hand-over): the window is
// woken, and the list changes on the UI task at the next frame, not before.
TEST_F(Headless, AChangeFromAnotherTaskWakesTheWindowAndShowsAtTheNextFrame) {
  const std::string f = dir / "c.txt";
  std::ofstream(f) << "c";
  frame();
  const int before = win.invalidations.load();
  std::thread([this, f] { app->AddFiles({f}); }).join();
  EXPECT_GT(win.invalidations.load(), before);
  EXPECT_TRUE(probe().files().empty()) << "another task changed the UI state directly";
  frame();
  ASSERT_EQ(probe().files().size(), 1u);
  EXPECT_EQ(probe().files()[0].Path, f);
  EXPECT_TRUE(drew("1 Datei · 1 B"));
}

}  // namespace
