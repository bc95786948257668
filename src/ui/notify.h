#pragma once
// Desktop notifications for offers that arrive while the window is not in front.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/node.h"

namespace ui {

// The two lines a notification for an offer shows: who, and what.
struct NotifyText {
  std::string summary, body;
};
// Built from the peer's texts, cleaned as every peer text is.
NotifyText offerNotice(const core::Offer& o);
// Notification servers may read the body as markup: &, < and > are escaped there
// (the summary is plain text by definition).
std::string escapeMarkup(std::string_view s);

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification without waiting for the service; nothing happens where none runs.
  virtual void show(const NotifyText& text) = 0;
};
// The platform's notifier; onActivate runs on a task of its own when the user
// activates one of the notifications.
std::unique_ptr<Notifier> makeNotifier(std::function<void()> onActivate);

}  // namespace ui
