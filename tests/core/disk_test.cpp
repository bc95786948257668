#include "core/disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::thread::id testThread;
// Copies of the awaiting executor being let go of on another thread right now.
std::atomic<int> lettingGo{0};

// An event loop's executor whose copies take their time to go when they go on a thread
// other than the test's: a disk thread that still holds one has not finished with the
// awaiting loop.
template <typename Inner>
struct SlowToLetGo {
  Inner inner;

  SlowToLetGo(Inner i) : inner(std::move(i)) {}  // NOLINT(google-explicit-constructor)
  SlowToLetGo(const SlowToLetGo&) = default;
  SlowToLetGo(SlowToLetGo&&) noexcept = default;
  SlowToLetGo& operator=(const SlowToLetGo&) = default;
  SlowToLetGo& operator=(SlowToLetGo&&) noexcept = default;
  ~SlowToLetGo() {
    if (std::this_thread::get_id() == testThread) return;
    ++lettingGo;
    std::this_thread::sleep_for(30ms);
    --lettingGo;
  }

  template <typename F>
  void execute(F&& f) const {
    inner.execute(std::forward<F>(f));
  }
  template <typename P>
  auto query(const P& p) const noexcept -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner, p);
  }
  template <typename P>
  auto require(const P& p) const
      -> SlowToLetGo<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner, p)};
  }
  template <typename P>
  auto prefer(const P& p) const -> SlowToLetGo<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner, p)};
  }
  friend bool operator==(const SlowToLetGo& a, const SlowToLetGo& b) noexcept { return a.inner == b.inner; }
  friend bool operator!=(const SlowToLetGo& a, const SlowToLetGo& b) noexcept { return !(a == b); }
};

}  // namespace

// A node destroys its event loops once no disk job is counted: by then no disk thread may
// still hold anything of the loop that awaits the job (a copy of its executor going later
// touched a destroyed loop, seen by AddressSanitizer when a test's node went).
TEST(DiskJobs, AJobCountsAsDoneOnlyWhenItHoldsNothingOfTheAwaitingLoop) {
  testThread = std::this_thread::get_id();
  asio::io_context io;
  const SlowToLetGo<asio::io_context::executor_type> loop{io.get_executor()};
  int got = 0;
  asio::co_spawn(
      loop, [&got]() -> asio::awaitable<void> { got = co_await core::onDiskThread([] { return 7; }); }, asio::detached);
  io.run_one();  // the coroutine starts and hands the job to a disk thread
  core::waitForDiskJobs();
  EXPECT_EQ(lettingGo.load(), 0) << "a disk thread still held the awaiting loop's executor";
  io.run();
  EXPECT_EQ(got, 7);
  while (lettingGo.load() != 0) std::this_thread::sleep_for(1ms);  // nothing may outlive io below
}
