#pragma once
// Disk work of transfers beside the network: a large file is read ahead or written
// on a thread of its own while the connection's thread encrypts or decrypts the next
// buffer. The awaiting coroutine resumes on its own executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace core {

// Threads for blocking file reads and writes, shared by every node of the process.
boost::asio::thread_pool& diskThreads();

// Runs fn() (a blocking file call) on a disk thread and gives its result.
template <typename Fn>
auto onDiskThread(Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  using T = decltype(fn());
  co_return co_await boost::asio::co_spawn(
      diskThreads(), [fn = std::move(fn)]() -> boost::asio::awaitable<T> { co_return fn(); },
      boost::asio::use_awaitable);
}

}  // namespace core
