#include "core/placer.h"

#include <boost/asio/post.hpp>

#include <future>
#include <set>
#include <vector>

#include "base/folder.h"
#include "base/path.h"
#include "core/disk.h"
#include "core/foldertree.h"
#include "core/safename.h"

namespace core {

namespace asio = boost::asio;

Placer::Placer() : strand_(asio::make_strand(diskThreads().get_executor())), timer_(strand_) {}

void Placer::add(Arrived arrived) {
  size_t n = 0;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(arrived));
    n = queue_.size();
  }
  // A flush commits the file system's journal, and every file created meanwhile in the
  // same folder waits for that: flushing file by file holds up the next ones as much as
  // it costs itself. So files are placed in batches, and a file that stays alone waits
  // only a moment. A batch is asked for once when it fills: while the one before is
  // still flushing, the files that come on join it rather than make batches of their own.
  auto self = shared_from_this();
  if (n == kBatch) {
    asio::post(strand_, [self] { self->placeWaiting(); });
  } else if (n == 1) {
    asio::post(strand_, [self] {
      // Setting it again ends the wait before, whose files were placed already.
      self->timer_.expires_after(kBatchWait);
      self->timer_.async_wait([self](boost::system::error_code ec) {
        if (ec != asio::error::operation_aborted) self->placeWaiting();
      });
    });
  }
}

size_t Placer::waiting() {
  std::lock_guard lk(mu_);
  return queue_.size();
}

std::optional<base::Error> Placer::failure() {
  std::lock_guard lk(mu_);
  return failure_;
}

std::vector<std::string> Placer::placed() {
  std::lock_guard lk(mu_);
  return placed_;
}

void Placer::placeWaiting() {
  std::deque<Arrived> batch;
  {
    std::lock_guard lk(mu_);
    batch.swap(queue_);
    if (failure_) return;  // the batch's files are removed as it goes
  }
  std::optional<base::Error> failed;
  // All of the batch goes to the disk at once, and its files are flushed side by side:
  // each flush then finds the others' data on its way, and the device merges the flushes.
  for (auto& a : batch) a.file.startWriteback(0, 0);
  std::vector<std::future<base::Status>> flushes;
  flushes.reserve(batch.size());
  for (auto& a : batch) flushes.push_back(onPool(flushThreads(), [&file = a.file] { return file.sync(); }));
  for (auto& flushed : flushes) {
    if (auto st = flushed.get(); !st && !failed) failed = base::wrap("Übertragung unterbrochen: %w", st.error());
  }
  for (auto& a : batch) {
    if (failed) break;
    if (auto st = a.file.close(); !st) {
      failed = base::wrap("Übertragung unterbrochen: %w", st.error());
      break;
    }
    if (auto st = checkNoLinks(a.top, a.folder); !st) {
      failed = base::wrap("Zielordner: %w", st.error());
      break;
    }
    auto path = placeFile(a.file.path(), a.folder, a.name);
    if (!path) {
      failed = path.error();
      break;
    }
    a.file.keep();
    std::lock_guard lk(mu_);
    placed_.push_back(*path);
  }
  if (failed) {
    std::lock_guard lk(mu_);
    if (!failure_) failure_ = failed;
  }
}

base::Status Placer::syncFolders() {
  std::set<std::string> folders;
  {
    std::lock_guard lk(mu_);
    for (const auto& p : placed_) folders.insert(base::folderOf(p));
  }
  for (const auto& f : folders) {
    if (auto st = base::syncDir(f); !st) return base::fail(base::wrap("Zielordner: %w", st.error()));
  }
  return {};
}

asio::awaitable<base::Status> Placer::drain(bool lasting) {
  // Named locals, not temporaries in the co_await: g++ 12 mishandles those.
  auto job = [self = shared_from_this(), lasting]() -> base::Status {
    self->placeWaiting();  // what came before is placed by now, or here
    if (auto f = self->failure()) return base::fail(*f);
    if (lasting) return self->syncFolders();
    return {};
  };
  auto done = runOn(strand_, std::move(job));
  base::Status st = co_await std::move(done);
  co_return st;
}

}  // namespace core
