/*
 * Words the notices for an incoming offer and for what has arrived, and fits text to the forms a
 * desktop takes. Entries are summed up as the first one and a count of the rest. The arrival also
 * sets a target, which the Windows notifier passes to its callback when the balloon is clicked. No
 * state is kept between calls.
 */
#include "base/utf8.h"
#include "core/discovery.h"
#include "ui/contents.h"
#include "ui/format.h"
#include "ui/notify.h"

namespace ui {

namespace {

// The first folder or file, and how many more: a folder of 20,000 files is one.
std::string firstAndMore(const core::Offer& o) {
  const std::vector<Entry> es = entries(o.Files, o.Dirs);
  if (es.empty()) return "";
  std::string what = core::clip(es[0].Folder ? folderTitle(es[0]) : es[0].Name, 80);
  if (es.size() > 1) what += " und " + grouped(static_cast<int64_t>(es.size() - 1)) + " weitere";
  return what;
}

}  // namespace

NotifyText offerNotice(const core::Offer& o) {
  NotifyText t;
  t.summary = core::clip(o.From.Name, 64) + " möchte senden";
  std::string what = firstAndMore(o);
  if (!o.Text.empty()) what += what.empty() ? "Text: " + core::clip(o.Text, 80) : " und einen Text";
  t.body = what;
  return t;
}

namespace {

// The start of a peer's text on one line: line breaks and tabs read as spaces.
std::string textStart(std::string_view text, size_t n) {
  // A UTF-8 character takes at most 4 bytes, so n + 1 of them fit in this prefix (324 bytes for n
  // = 80) and a huge text is not copied whole.
  std::string flat(text.substr(0, 4 * (n + 1)));
  for (char& ch : flat)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  return preview(core::clip(flat, n + 1), n);
}

}  // namespace

NotifyText arrivalNotice(const core::Offer& o, const std::string& transferID) {
  NotifyText t;
  const std::string from = core::clip(o.From.Name, 64);
  if (o.Files.empty()) {
    t.summary = "Text von " + from;
    t.body = textStart(o.Text, 80);
    t.target = std::string(kTextTarget);
    return t;
  }
  t.summary = plural(static_cast<int64_t>(o.Files.size()), "Datei", "Dateien") + " von " + from;
  t.body = firstAndMore(o);
  if (!o.Text.empty()) t.body += " · Text: " + textStart(o.Text, 60);
  t.target = transferID;
  return t;
}

std::u16string balloonText(std::string_view utf8, size_t maxUnits) {
  std::u16string out;
  // More code points than units would never fit: only that much is decoded.
  for (char32_t cp : base::decodeUtf8(utf8.substr(0, 4 * (maxUnits + 1)))) {
    if (cp >= 0x10000) {
      // A surrogate pair: U+1F600 leaves 0xF600 here, which gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  if (out.size() <= maxUnits && utf8.size() <= 4 * (maxUnits + 1)) return out;
  // Without this, maxUnits - 1 below would wrap round to a huge size.
  if (maxUnits == 0) return {};
  out.resize(maxUnits - 1);
  // The cut may split a surrogate pair; the high half left alone is dropped, so the result can end
  // one unit below the limit.
  if (!out.empty() && out.back() >= 0xD800 && out.back() < 0xDC00) out.pop_back();
  return out + u"…";
}

// A single pass, so the entities written are not escaped again; an "&lt;" already in the input
// becomes "&amp;lt;" and reads as typed.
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
