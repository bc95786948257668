/*
 * Ends a context at most once, whichever comes first: a cancel, the parent's end or its deadline.
 * All three go through State::finish, which records the error, wakes waiters and runs the hooks. A
 * child hangs on its parent by a hook in the parent's list, and DeadlineTimer holds contexts with
 * a deadline; both keep only weak pointers, so neither keeps an abandoned context alive.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;  // guards every field below
  std::condition_variable cv;
  bool done = false;
  Error err;
  std::optional<Clock::time_point> deadline;
  uint64_t nextHook = 1;
  std::map<uint64_t, std::function<void()>> hooks;
  Hook parentHook;  // keeps this context registered with its parent

  // The hooks are swapped out under the lock, so each runs at most once, and called after it is
  // released, because they lock mu themselves: a child's hook reads err from this very state.
  void finish(const Error& why) {
    std::map<uint64_t, std::function<void()>> run;
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      err = why;
      run.swap(hooks);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
  }
};

namespace {

// One thread that ends contexts at their deadlines; started on first use.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer t;
    return t;
  }

  void add(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lk(mu_);
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      queue_.emplace(when, std::move(s));
    }
    // The new entry may be due before the one the thread is sleeping for, so the thread must wake
    // and look at the front of the queue again.
    cv_.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      if (Context::Clock::now() < first->first) {
        cv_.wait_until(lk, first->first);
        continue;
      }
      auto state = first->second.lock();
      queue_.erase(first);
      // A context cancelled early stays queued until its deadline; if its state still lives then,
      // finish returns at once on done.
      if (!state) continue;
      // The hooks run by finish may create a context with a deadline, and add() takes mu_.
      lk.unlock();
      state->finish(errTimeout());
      lk.lock();
    }
  }

  std::mutex mu_;  // guards queue_ and quit_
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

Context::Hook& Context::Hook::operator=(Hook&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Hook::~Hook() { release(); }

// Does not wait for a hook that finish has already taken out of the map: such a hook can still be
// running when this returns.
void Context::Hook::release() {
  if (auto s = state_.lock()) {
    std::lock_guard lk(s->mu);
    s->hooks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context::Context() : s_(std::make_shared<State>()) {}

Context Context::background() { return Context(); }

Context Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  {
    std::lock_guard lk(parent.s_->mu);
    s->deadline = parent.s_->deadline;
  }
  std::weak_ptr<State> weak = s;
  std::weak_ptr<State> weakParent = parent.s_;
  // If the parent has already ended, onCancel calls this at once, so the child is returned ended,
  // with the parent's error.
  s->parentHook = parent.onCancel([weak, weakParent] {
    auto child = weak.lock();
    auto p = weakParent.lock();
    if (!child || !p) return;
    Error why;
    {
      std::lock_guard lk(p->mu);
      why = p->err;
    }
    child->finish(why);
  });
  return Context(s);
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = withCancel(parent);
  {
    std::lock_guard lk(c.s_->mu);
    if (c.s_->deadline && *c.s_->deadline <= deadline) return c;  // the parent ends first anyway
    c.s_->deadline = deadline;
  }
  DeadlineTimer::instance().add(deadline, c.s_);
  return c;
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const { s_->finish(errCancelled()); }
void Context::cancel(const Error& why) const { s_->finish(why); }

bool Context::done() const {
  std::lock_guard lk(s_->mu);
  return s_->done;
}

std::optional<Error> Context::err() const {
  std::lock_guard lk(s_->mu);
  if (!s_->done) return std::nullopt;
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

Context::Hook Context::onCancel(std::function<void()> fn) const {
  Hook h;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->done) {
      h.id_ = s_->nextHook++;
      s_->hooks.emplace(h.id_, std::move(fn));
      h.state_ = s_;
      return h;
    }
  }
  // Called outside the lock, since fn may lock this same state; the returned hook is empty and
  // releasing it does nothing.
  fn();
  return h;
}

bool Context::waitUntil(Clock::time_point t) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_until(lk, t, [&] { return s_->done; });
}

void Context::wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->done; });
}

}  // namespace base
