#pragma once
// Changes that other tasks hand to the UI task: closures queued under a mutex and
// run, all at once and in order, when the UI task next takes them (at the start of a
// frame). The queue's owner wakes the window when it adds one.

#include <functional>
#include <mutex>
#include <vector>

namespace ui {

class RunQueue {
 public:
  // Any task.
  void push(std::function<void()> fn);
  // UI task: runs what was queued before the call; what those closures queue waits
  // for the next call.
  void run();

 private:
  std::mutex mu_;  // guards queue_
  std::vector<std::function<void()>> queue_;
};

}  // namespace ui
