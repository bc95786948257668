// Notifications through org.freedesktop.Notifications on the session bus. The
// proxy owns its connection and runs its own event loop, which delivers the
// replies and the ActionInvoked signal.

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "ui/notify.h"

namespace ui {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::function<void()> onActivate) : onActivate_(std::move(onActivate)) {
    try {
      proxy_ = sdbus::createProxy(sdbus::createSessionBusConnection(), kName, kPath);
      proxy_->uponSignal("ActionInvoked").onInterface(kName).call([this](uint32_t id, const std::string& action) {
        bool ours = false;
        {
          std::lock_guard lk(mu_);
          ours = ids_.contains(id);
        }
        if (ours && action == "default") onActivate_();
      });
      proxy_->finishRegistration();
    } catch (const sdbus::Error&) {
      proxy_.reset();  // no session bus: notifications are left out
    }
  }
  ~DbusNotifier() override { proxy_.reset(); }

  void show(const NotifyText& text) override {
    if (!proxy_) return;
    // "default" is the action a click on the notification itself invokes.
    const std::vector<std::string> actions{"default", "Anzeigen"};
    const std::map<std::string, sdbus::Variant> hints{{"urgency", sdbus::Variant(uint8_t{1})}};
    try {
      proxy_->callMethodAsync("Notify")
          .onInterface(kName)
          .withArguments(std::string("Tarnwick"), uint32_t{0}, std::string("tarnwick"), text.summary,
                         escapeMarkup(text.body), actions, hints, int32_t{-1})
          .uponReplyInvoke([this](const sdbus::Error* err, uint32_t id) {
            if (err != nullptr) return;  // no service: nothing to show
            std::lock_guard lk(mu_);
            ids_.insert(id);
          });
    } catch (const sdbus::Error&) {
    }
  }

 private:
  std::function<void()> onActivate_;
  std::mutex mu_;              // guards ids_
  std::set<uint32_t> ids_;     // the notifications this program showed
  std::unique_ptr<sdbus::IProxy> proxy_;
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier(std::function<void()> onActivate) {
  return std::make_unique<DbusNotifier>(std::move(onActivate));
}

}  // namespace ui
