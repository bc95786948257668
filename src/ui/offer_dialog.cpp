// The question for an incoming offer: who sends, what, and accept or decline.

#include <imgui.h>

#include <algorithm>

#include "core/identity.h"
#include "ui/app.h"
#include "ui/format.h"
#include "ui/layout.h"

namespace ui {

namespace {

// What the offer holds, a line each: at most six folders or files, the total, the text's start.
std::string offerContents(const core::Offer& o) {
  std::string contents;
  auto addLine = [&](const std::string& s) { contents += (contents.empty() ? "" : "\n") + s; };
  const std::vector<Entry> es = entries(o.Files, o.Dirs);
  for (size_t i = 0; i < es.size() && i < 6; ++i) addLine(entryLine(es[i]));
  if (es.size() > 6) addLine("… und " + grouped(static_cast<int64_t>(es.size() - 6)) + " weitere");
  if (!o.Files.empty())
    addLine("Zusammen " + plural(static_cast<int64_t>(o.Files.size()), "Datei", "Dateien") + " · " +
            humanSize(o.TotalSize()));
  if (o.Kept > 0)
    addLine("Fortsetzung: noch " + humanSize(o.TotalSize() - o.Kept) + " von " + humanSize(o.TotalSize()));
  if (!o.Text.empty()) addLine("Text: " + preview(o.Text, 200));
  return contents;
}

}  // namespace

void App::offerDialog(const Ctx& c, pending& p) {
  if (p.yes.Clicked()) p.decide(core::Decision{true, p.trust});
  if (p.no.Clicked()) p.decide(core::Decision{false, false});
  const float w = availWidth();
  const float top = cursor().y;
  kit.draw(c, kit.kicker("Eingehend"), w);
  vspace(c, 6);
  offerFrom(c, p.offer, w);
  vspace(c, 14);
  // Long contents scroll so the question and the buttons always stay visible.
  if (!p.contentsMade) {
    p.contents = offerContents(p.offer);
    p.contentsMade = true;
  }
  const Label cl = kit.label(14, p.contents, kit.pal.Text);
  const float lengthH = p.textLength.empty() ? 0 : c.px(4) + kit.lineHeight(c, Weight::Regular, 12);
  const float fixedBelow =
      c.px(10 + 12 + 16 + 26) + kit.buttonHeight(c) + 2 * kit.lineHeight(c, Weight::Regular, 12) + lengthH;
  const float room = std::max(kit.lineHeight(c, Weight::Regular, 14), availHeight() - (cursor().y - top) - fixedBelow);
  if (kit.measure(c, cl, w).y <= room)
    kit.draw(c, cl, w);
  else
    scrollList("##offerContents", ImVec2(w, room),
               [&](float lw) { kit.draw(c, cl, lw - ImGui::GetStyle().ScrollbarSize); });
  if (!p.textLength.empty()) {
    // The text above is only its start.
    vspace(c, 4);
    kit.draw(c, kit.label(12, p.textLength, kit.pal.TextDim), w);
  }
  vspace(c, 10);
  kit.draw(c,
           kit.label(12, "Vergleiche den Code mit dem auf dem anderen Gerät (oben rechts), wenn du sichergehen willst.",
                     kit.pal.TextDim),
           w);
  vspace(c, 12);
  kit.checkbox(c, p.trustBox, p.trust, "Diesem Gerät vertrauen (künftig ohne Nachfrage)");
  vspace(c, 16);
  const ImVec2 r = cursor();
  kit.buttonRow(c, {{&p.no, "Ablehnen"}, {&p.yes, "Annehmen", true}}, 10, r.x + w, r.y);
  // The question comes uninvited, maybe while the user types elsewhere: an Enter meant
  // for that must not take files from a device nobody vouched for. So "Ablehnen" has
  // the focus at first; accepting takes a click or a Tab first.
  if (!p.focused && p.no.id != 0) {
    setFocus(p.no.id);
    p.focused = true;
  }
}

// The sender's avatar, name and details at the cursor.
void App::offerFrom(const Ctx& c, const core::Offer& o, float w) {
  const ImVec2 r = cursor();
  const float textH = kit.lineHeight(c, Weight::Bold, 18) + kit.lineHeight(c, Weight::Regular, 12);
  const float rowH = std::max(c.px(44), textH);
  moveTo(r.x, r.y + (rowH - c.px(44)) / 2);
  kit.avatar(c, o.From.Name, 44);
  moveTo(r.x + c.px(56), r.y + (rowH - textH) / 2);
  ImGui::BeginGroup();
  const float tw = std::max(0.0f, w - c.px(56));
  kit.draw(c, oneLine(kit.bold(18, o.From.Name + " möchte senden")), tw);
  const std::string details =
      osLabel(o.From.OS, o.From.Dev) + " · " + o.Addr + " · Code " + core::ShortCode(o.Fingerprint);
  kit.draw(c, oneLine(kit.label(12, details, kit.pal.TextDim)), tw);
  ImGui::EndGroup();
  moveTo(r.x, r.y + rowH);
}

}  // namespace ui
