// A text another device sent: who from, the text in a scrolling box, copy or close.

#include <imgui.h>

#include <algorithm>

#include "ui/app.h"
#include "ui/format.h"
#include "ui/layout.h"

namespace ui {

namespace {

// A received text is shown up to this many bytes and marked "…" when longer
// ("Kopieren" still copies all of it): wrapping a peer's megabyte in every frame
// would freeze the window.
constexpr size_t kShownTextBytes = 16384;

std::string shownText(const std::string& text) {
  if (text.size() <= kShownTextBytes) return text;
  size_t n = kShownTextBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n) + "…";
}

}  // namespace

void App::textDialog(const Ctx& c, received& r) {
  if (r.copy.Clicked()) {
    c.clipboard(r.text);
    setStatus("Text kopiert.");
    r.note = "Der ganze Text ist kopiert.";
  }
  if (r.done.Clicked() && !texts.empty() && texts.front().get() == &r) texts.pop_front();
  const float w = availWidth();
  const ImVec2 top = cursor();
  kit.draw(c, kit.kicker("Text empfangen"), w);
  vspace(c, 6);
  kit.draw(c, kit.bold(18, "Von " + r.from), w);
  kit.draw(c, kit.label(12, "Code " + r.code, kit.pal.TextDim), w);
  vspace(c, 12);
  const Label body = kit.label(14, shownText(r.text), kit.pal.Text);
  const float used = cursor().y - top.y;
  const bool cut = r.text.size() > kShownTextBytes;
  const float noteH = cut ? c.px(8) + 2 * kit.lineHeight(c, Weight::Regular, 12) : 0;
  const float left = availHeight() - used - c.px(16) - kit.buttonHeight(c) - noteH;
  const float maxH = std::max(c.px(60), std::min(c.px(300), left));
  const float textH = kit.measure(c, body, w - c.px(24) - ImGui::GetStyle().ScrollbarSize).y;
  const float areaH = std::min(maxH, textH + c.px(24));
  kit.card(
      c, kit.pal.Bg, kit.pal.Line, 12,
      [&] {
        scrollList("##settingsList", ImVec2(availWidth(), areaH - c.px(24)),
                   [&](float lw) { kit.draw(c, body, lw - ImGui::GetStyle().ScrollbarSize); });
      },
      w);
  if (cut) {
    vspace(c, 8);
    kit.draw(c,
             kit.label(12,
                       "Gezeigt ist der Anfang (" + humanSize(kShownTextBytes) + " von " +
                           humanSize(static_cast<int64_t>(r.text.size())) + "). „Kopieren“ kopiert den ganzen Text.",
                       kit.pal.TextDim),
             w);
  }
  vspace(c, 16);
  const ImVec2 b = cursor();
  const std::vector<RowButton> row = {{&r.done, "Schließen"}, {&r.copy, "Kopieren", true}};
  if (!r.note.empty()) {
    // Beside the buttons: the status line lies under the dialog's backdrop.
    const float nw = std::max(0.0f, w - kit.buttonRowWidth(c, row, 10) - c.px(12));
    moveTo(b.x, b.y + (kit.buttonHeight(c) - kit.lineHeight(c, Weight::Regular, 13)) / 2);
    kit.draw(c, kit.label(13, r.note, kit.pal.Accent), nw);
  }
  kit.buttonRow(c, row, 10, b.x + w, b.y);
}

}  // namespace ui
