// A text another device sent: who from, the text in a scrolling box, copy or close.

#include <imgui.h>

#include <algorithm>

#include "ui/app.h"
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
  const float left = availHeight() - used - c.px(16) - kit.buttonHeight(c);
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
  vspace(c, 16);
  const ImVec2 b = cursor();
  kit.buttonRow(c, {{&r.done, "Schließen"}, {&r.copy, "Kopieren", true}}, 10, b.x + w, b.y);
}

}  // namespace ui
