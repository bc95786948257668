#include "core/disk.h"

#include <condition_variable>
#include <mutex>

namespace core {

namespace {

std::mutex jobsMu;  // guards jobs
std::condition_variable jobsDone;
int jobs = 0;

}  // namespace

boost::asio::thread_pool& diskThreads() {
  // Two: a receive and a send at once each keep one busy.
  static boost::asio::thread_pool pool(2);
  return pool;
}

boost::asio::thread_pool& hashThreads() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

boost::asio::thread_pool& flushThreads() {
  // Four: on the test machine, small files flushed four at a time were placed about 40 %
  // faster than one after another; eight at a time gained 5 % more.
  static boost::asio::thread_pool pool(4);
  return pool;
}

void diskJobStarted() {
  std::lock_guard lk(jobsMu);
  ++jobs;
}

void diskJobDone() {
  std::lock_guard lk(jobsMu);
  if (--jobs == 0) jobsDone.notify_all();
}

void waitForDiskJobs() {
  std::unique_lock lk(jobsMu);
  jobsDone.wait(lk, [] { return jobs == 0; });
}

}  // namespace core
