#include "ui/runqueue.h"

#include <utility>

namespace ui {

void RunQueue::push(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(fn));
}

void RunQueue::run() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lk(mu_);
    taken.swap(queue_);
  }
  // Outside the lock: a closure may queue another.
  for (auto& fn : taken) fn();
}

}  // namespace ui
