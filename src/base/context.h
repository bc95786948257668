#pragma once
// Cancellation for work that can be given up: a cancel signal, an optional deadline,
// a parent whose end ends the child, and hooks that run once when the context ends.
// A Context is a cheap handle; copies share the same state.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // Removes its hook when destroyed (unless the hook already ran).
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&&) noexcept = default;
    Hook& operator=(Hook&&) noexcept;
    ~Hook();
    void release();

   private:
    friend class Context;
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // Never ends by itself (the same as background()).
  Context();
  static Context background();
  static Context withCancel(const Context& parent);
  // Ends at the deadline with errTimeout-kind error, or earlier with the parent.
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Ends the context with errCancelled(); later calls do nothing.
  void cancel() const;
  // Ends the context with the given error; later calls do nothing.
  void cancel(const Error& why) const;

  bool done() const;
  // Why the context ended, or nothing while it runs.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Runs fn once when the context ends (at once, on this thread, if it already has).
  // fn runs on the thread that ends the context, with no lock held.
  [[nodiscard]] Hook onCancel(std::function<void()> fn) const;

  // Blocks until the context ends or the time passes; returns done().
  bool waitUntil(Clock::time_point t) const;
  bool waitFor(Clock::duration d) const { return waitUntil(Clock::now() + d); }
  void wait() const;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
