// Windows: no notifier. An offer that arrives while the window is not in front makes
// the window's taskbar button flash until it is focused (the window does that on every
// platform), which is how Windows programs ask for attention; a toast would need an
// installed start-menu shortcut with an application identifier, which a portable
// program does not have.

#include "ui/notify.h"

namespace ui {

namespace {

class NoNotifier final : public Notifier {
 public:
  void show(const NotifyText& /*text*/) override {}
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier(std::function<void(const std::string&)> /*onActivate*/) {
  return std::make_unique<NoNotifier>();
}

}  // namespace ui
