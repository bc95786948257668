#pragma once
// The files of one session that arrived whole get their names here, on a disk thread and
// in the order they came, while the next file streams in. Each file's data is flushed to
// the disk before it gets its name, so a power cut never leaves a short or empty file
// under it. Files that wait together are flushed together, side by side: the device
// merges flushes that come at once and a journal commits them together, so a stream of
// small files costs about a flush per batch rather than one per file.
//
//   auto placer = std::make_shared<Placer>();
//   placer->add({std::move(file), folder, name});     // the reply for this file may go
//   if (auto st = co_await placer->drain(true); !st)  // the last one: all placed and lasting
//     ...

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace core {

class Placer : public std::enable_shared_from_this<Placer> {
 public:
  // A received file, written whole, still open and still under its hidden name.
  struct Arrived {
    base::File file;
    std::string folder;
    std::string name;  // safe already
    // The new top folder that folder lies in, for a file of a folder; nothing on the way
    // from it to folder may be a link.
    std::string top = {};
  };

  // Files placed at once when so many wait; fewer once the first has waited kBatchWait.
  // A flush of many small files costs the disk little more than one of a few (one
  // journal commit), and each commit holds up the files being made meanwhile. Node to
  // node into a journaled ext4, batches of 16 came to about 3,700 files/s, of 64 about
  // 5,300, of 128 about 5,600.
  static constexpr size_t kBatch = 64;

  Placer();

  // Queues a file to be flushed and placed.
  void add(Arrived arrived);
  // Files queued and not yet placed.
  size_t waiting();
  // The first failure so far, if any: once one file failed, the rest are not placed.
  std::optional<base::Error> failure();
  // Resumes once every file added before is placed; with lasting, also their folders are
  // synced, so the new names survive a power cut. Gives the first failure.
  boost::asio::awaitable<base::Status> drain(bool lasting);
  // Where the files went, in their order.
  std::vector<std::string> placed();

 private:
  void placeWaiting();         // on strand_
  base::Status syncFolders();  // on strand_

  static constexpr std::chrono::milliseconds kBatchWait{50};

  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
  boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                    boost::asio::strand<boost::asio::thread_pool::executor_type>>
      timer_;      // touched on strand_ only
  std::mutex mu_;  // guards queue_, placed_ and failure_
  std::deque<Arrived> queue_;
  std::vector<std::string> placed_;
  std::optional<base::Error> failure_;
};

}  // namespace core
