#pragma once
// Disk work of transfers beside the network: a large file is read ahead or written
// on a thread of its own while the connection's thread encrypts or decrypts the next
// buffer. The awaiting coroutine resumes on its own executor.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <future>
#include <memory>
#include <utility>

namespace core {

// Threads for blocking file reads and writes, shared by every node of the process.
boost::asio::thread_pool& diskThreads();
// Threads that hash what the disk threads write.
boost::asio::thread_pool& hashThreads();
// Threads that flush the files of a batch side by side: flushes that come together are
// served together (the block layer merges them, a journal commits them at once), where
// one after another each costs its own.
boost::asio::thread_pool& flushThreads();

// Jobs of runOn under way, counted until their answer is queued on the awaiting
// coroutine's executor and the job holds nothing more of it. A node waits for none to be
// left before its event loops go: an answer queued on a loop that is being destroyed, or
// a copy of its executor let go of afterwards, would race with it.
void diskJobStarted();
void diskJobDone();
void waitForDiskJobs();

// Runs fn() (blocking file work) on ex and gives its result to the awaiting coroutine,
// which resumes on its own executor. What fn throws is thrown there.
template <typename Executor, typename Fn>
auto runOn(Executor ex, Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  namespace asio = boost::asio;
  using T = decltype(fn());
  auto start = [ex, fn = std::move(fn)](auto handler) mutable {
    diskJobStarted();
    asio::post(ex, [fn = std::move(fn), handler = std::move(handler)]() mutable {
      {
        auto work = std::move(fn);  // what the job captured goes with it, before the count
        std::exception_ptr thrown;
        T result{};
        try {
          result = work();
        } catch (...) {
          thrown = std::current_exception();
        }
        auto back = asio::get_associated_executor(handler);
        asio::post(back, [handler = std::move(handler), thrown, result = std::move(result)]() mutable {
          std::move(handler)(thrown, std::move(result));
        });
      }  // back goes here: its copy of the awaiting loop's executor must not outlive the count
      diskJobDone();
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
      std::move(start), asio::use_awaitable);
}

// Runs fn() on one of pool's threads and gives its result to wait for: work beside the
// disk threads (hashing, flushing), which must not wait for each other there.
template <typename Fn>
auto onPool(boost::asio::thread_pool& pool, Fn fn) -> std::future<decltype(fn())> {
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto done = task->get_future();
  boost::asio::post(pool, [task] { (*task)(); });
  return done;
}

// Runs fn() on a disk thread.
template <typename Fn>
auto onDiskThread(Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  return runOn(diskThreads().get_executor(), std::move(fn));
}

}  // namespace core
