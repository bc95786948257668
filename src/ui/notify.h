#pragma once
// Desktop notifications: for offers that wait for an answer, and for what trusted
// devices send without a question, while the window is not in front.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/node.h"

namespace ui {

// The two lines a notification shows (who, and what), and what its activation shows.
struct NotifyText {
  std::string summary, body;
  // kTextTarget, a transfer's ID, or empty (the window alone, with its question).
  std::string target;
};
inline constexpr std::string_view kTextTarget = "text";

// Built from the peer's texts, cleaned as every peer text is.
NotifyText offerNotice(const core::Offer& o);
// An offer from a trusted device taken without a question: files say how many and
// from whom, a text alone its start.
NotifyText arrivalNotice(const core::Offer& o, const std::string& transferID);
// Notification servers may read the body as markup: &, < and > are escaped there
// (the summary is plain text by definition).
std::string escapeMarkup(std::string_view s);
// A notification's line in UTF-16 for a field of maxUnits units (Windows' balloons),
// cut with "…" where it is longer and never inside a surrogate pair.
std::u16string balloonText(std::string_view utf8, size_t maxUnits);

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification without waiting for the service; nothing happens where none runs.
  virtual void show(const NotifyText& text) = 0;
};
// The platform's notifier; onActivate runs on a task of its own with the target of the
// notification the user activated.
std::unique_ptr<Notifier> makeNotifier(std::function<void(const std::string& target)> onActivate);

}  // namespace ui
