#include "core/discovery.h"
#include "ui/format.h"
#include "ui/notify.h"

namespace ui {

NotifyText offerNotice(const core::Offer& o) {
  NotifyText t;
  t.summary = core::clip(o.From.Name, 64) + " möchte senden";
  std::string what;
  if (!o.Files.empty()) {
    what = core::clip(o.Files.front().Name, 80);
    if (o.Files.size() > 1) what += " und " + std::to_string(o.Files.size() - 1) + " weitere";
  }
  if (!o.Text.empty()) what += what.empty() ? "Text: " + core::clip(o.Text, 80) : " und einen Text";
  t.body = what;
  return t;
}

std::string escapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else
      out += ch;
  }
  return out;
}

}  // namespace ui
