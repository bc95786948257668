/*
 * Checks how a Context ends and who gets to know of it: by cancel(), through its parent or at its
 * deadline. The tests build small trees from Context::background() and then look at done(), err(),
 * the hooks and the waiters. An end passes down from parent to child, not up and not to a sibling.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using base::Context;
using namespace std::chrono_literals;

TEST(Context, CancelEndsContextAndRunsHooksOnce) {
  Context ctx = Context::withCancel(Context::background());
  std::atomic<int> runs = 0;
  // The handle has to stay in a variable: when it goes out of scope the hook is taken back, as
  // ReleasedHookDoesNotRun shows.
  auto hook = ctx.onCancel([&] { ++runs; });
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err().has_value());

  ctx.cancel();
  ctx.cancel();
  EXPECT_TRUE(ctx.done());
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_TRUE(ctx.err()->is(base::ErrorKind::Cancelled));
  EXPECT_EQ(runs, 1);

  // A hook added after the end runs at once.
  auto late = ctx.onCancel([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Context, ReleasedHookDoesNotRun) {
  Context ctx = Context::withCancel(Context::background());
  bool ran = false;
  {
    auto hook = ctx.onCancel([&] { ran = true; });
  }
  ctx.cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, ParentEndsChildrenButNotTheOtherWay) {
  Context parent = Context::withCancel(Context::background());
  Context child = Context::withCancel(parent);
  // With 1h to go, only the parent's end can explain that the grandchild is done.
  Context grandchild = Context::withTimeout(child, 1h);
  Context sibling = Context::withCancel(parent);

  sibling.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(child.done());

  parent.cancel(base::Error("weg", base::ErrorKind::Declined));
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_TRUE(grandchild.err()->is(base::ErrorKind::Declined));
}

TEST(Context, DeadlineEndsWithTimeoutAndWakesWaiters) {
  Context ctx = Context::withTimeout(Context::background(), 50ms);
  ASSERT_TRUE(ctx.deadline().has_value());
  // 10s is just a backstop; true means the context ended first, here after about 50ms.
  EXPECT_TRUE(ctx.waitFor(10s));
  EXPECT_TRUE(ctx.err()->is(base::ErrorKind::Timeout));

  // A child cannot outlive its parent's deadline.
  Context parent = Context::withTimeout(Context::background(), 1s);
  Context child = Context::withTimeout(parent, 1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
}

TEST(Context, WaitReturnsWhenCancelledFromAnotherThread) {
  Context ctx = Context::withCancel(Context::background());
  // The thread holds a copy of ctx, so copies have to share one state for this cancel to wake the
  // wait below.
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  ctx.wait();
  EXPECT_TRUE(ctx.done());
  t.join();
  EXPECT_FALSE(Context::background().waitFor(1ms));
}
