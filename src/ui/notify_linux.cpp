// Notifications through org.freedesktop.Notifications on the session bus. The
// notifier owns its connection and a thread that alone uses it (sd-bus objects are
// not thread-safe): it sends the notifications, and reads the replies and the
// ActionInvoked signal.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/bus_linux.h"
#include "ui/notify.h"

namespace ui {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Older notifications than these are long gone from the screen.
constexpr size_t kRemembered = 64;

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::function<void(const std::string&)> onActivate) : onActivate_(std::move(onActivate)) {
    base::Bus bus = base::openSessionBus();
    if (!bus) return;  // no session bus: notifications are left out
    // Nothing here waits for the bus: a session bus that accepts but never answers
    // would otherwise hold up the window's start for the call's 25 s timeout. A match
    // the bus refuses costs only the clicks on notifications.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal_async(bus.get(), &slot, kName, kPath, kName, "ActionInvoked", onAction, ignoreReply, this) <
        0)
      return;
    actionMatch_.reset(slot);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      actionMatch_.reset();
      return;
    }
    bus_ = std::move(bus);
    thread_ = std::thread([this] { run(); });
  }
  ~DbusNotifier() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lk(mu_);
        done_ = true;
      }
      wake();
      thread_.join();
    }
    actionMatch_.reset();
    // Flushing a connection that never became ready would wait for the bus's
    // authentication timeout; closed at once, its queued messages are dropped.
    if (bus_ && sd_bus_is_ready(bus_.get()) <= 0) sd_bus_close(bus_.get());
    bus_.reset();
    if (wake_ >= 0) ::close(wake_);
  }

  void show(const NotifyText& text) override {
    if (!bus_) return;
    {
      std::lock_guard lk(mu_);
      if (done_) return;
      queued_.push_back(text);
    }
    wake();
  }

 private:
  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    loop();
    std::lock_guard lk(mu_);
    done_ = true;  // show() queues nothing more
  }

  // Sends what show() queued and dispatches what comes in, until the notifier goes or
  // the connection breaks.
  void loop() {
    for (;;) {
      std::deque<NotifyText> texts;
      {
        std::lock_guard lk(mu_);
        if (done_) return;
        texts.swap(queued_);
      }
      for (const NotifyText& t : texts) send(t);
      int r;
      while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus is gone
      const int events = sd_bus_get_events(bus_.get());
      if (events < 0) return;
      pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(events), 0}, {wake_, POLLIN, 0}};
      uint64_t until = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(bus_.get(), &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
        timeout = until <= nowUs ? 0 : int((until - nowUs + 999) / 1000);
      }
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      uint64_t count;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
    }
  }

  void send(const NotifyText& text) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, kName, kPath, kName, "Notify") < 0) return;
    base::BusMessage call(raw);
    const std::string body = escapeMarkup(text.body);
    // "default" is the action a click on the notification itself invokes.
    if (sd_bus_message_append(call.get(), "susssasa{sv}i", "Tarnwick", uint32_t{0}, "tarnwick", text.summary.c_str(),
                              body.c_str(), 2, "default", "Anzeigen", 1, "urgency", "y", 1, int32_t{-1}) < 0) {
      return;  // e.g. text that is not UTF-8
    }
    // A floating call: sd-bus keeps it until the reply (or the error when no service
    // runs), and with it what the notification's activation shows.
    auto* sent = new Sent{this, text.target};
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus_.get(), &slot, call.get(), onReply, sent, 0) < 0) {
      delete sent;
      return;
    }
    sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<Sent*>(p); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  struct Sent {
    DbusNotifier* n;
    std::string target;
  };

  static int onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* sent = static_cast<Sent*>(data);
    uint32_t id = 0;
    if (sd_bus_message_is_method_error(reply, nullptr)) return 0;  // no service: nothing to show
    if (sd_bus_message_read_basic(reply, SD_BUS_TYPE_UINT32, &id) > 0) {
      auto& shown = sent->n->shown_;
      shown[id] = sent->target;
      if (shown.size() > kRemembered) shown.erase(shown.begin());  // servers count ids upwards
    }
    return 0;
  }

  static int ignoreReply(sd_bus_message*, void*, sd_bus_error*) { return 0; }

  static int onAction(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* n = static_cast<DbusNotifier*>(self);
    uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(m, "us", &id, &action) < 0) return 0;
    const auto it = n->shown_.find(id);
    if (it != n->shown_.end() && std::string_view(action) == "default") n->onActivate_(it->second);
    return 0;
  }

  std::function<void(const std::string&)> onActivate_;
  base::Bus bus_;  // used only by thread_ once it runs
  base::BusSlot actionMatch_;
  // The notifications this program showed, with their targets; only thread_ touches it.
  std::map<uint32_t, std::string> shown_;
  int wake_ = -1;                  // eventfd that wakes thread_
  std::mutex mu_;                  // guards queued_ and done_
  std::deque<NotifyText> queued_;  // shown but not yet sent
  bool done_ = false;              // the notifier goes, or the connection broke
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier(std::function<void(const std::string&)> onActivate) {
  return std::make_unique<DbusNotifier>(std::move(onActivate));
}

}  // namespace ui
