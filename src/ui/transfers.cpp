// The transfers panel: one row per offer sent or received, with its state, progress
// and the link that cancels it or shows the received files.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string_view>

#include "base/path.h"
#include "pick/pick.h"
#include "ui/app.h"
#include "ui/format.h"
#include "ui/layout.h"
#include "ui/pace.h"

namespace ui {

namespace {

Color stateColor(const look& l, core::State state) {
  if (state == core::State::Failed) return Color{255, 90, 110, 255};
  if (state == core::State::Done) return l.pal.Accent;
  if (state == core::State::Declined || state == core::State::Cancelled) return l.pal.TextDim;
  return l.pal.Text;
}

std::string stateText(const core::Transfer& t) {
  if (t.State == core::State::Running && t.Total > 0) return std::to_string(t.Done * 100 / t.Total) + " %";
  if (t.State == core::State::Waiting && !t.Incoming) return "wartet auf Bestätigung";
  return std::string(core::text(t.State));
}

// The row's second line: the error, the file on its way with its pace, or what it held
// (and for a finished one, how long its bytes took and how fast they moved).
std::string detailText(const core::Transfer& t, const Pace& pace, int64_t nowMs) {
  if (!t.Error.empty()) return t.Error;
  if (t.State == core::State::Running && !t.Current.empty()) {
    std::string detail = t.Current + " · " + humanSize(t.Done) + " von " + humanSize(t.Total);
    if (const std::string p = paceText(pace, nowMs, t.Done, t.Total); !p.empty()) detail += " · " + p;
    return detail;
  }
  if (t.Files.empty()) return preview(t.Text, 200);
  std::string detail = humanSize(t.Total);
  if (t.State == core::State::Done && t.Began != core::Transfer::Clock::time_point{} && t.Finished >= t.Began)
    detail += " · " + finishedText(t.Done, std::chrono::duration_cast<std::chrono::milliseconds>(t.Finished - t.Began));
  return detail;
}

}  // namespace

void App::transfersClicks() {
  if (clearDone.Clicked()) node->ClearFinished();
  std::vector<std::string> resume;
  for (auto& [id, row] : rows) {
    if (row->cancel.Clicked()) node->Cancel(id);
    if (row->resume.Clicked()) resume.push_back(id);
  }
  for (const auto& id : resume) resumeSend(id);
}

void App::transfers(const Ctx& c, float height) {
  const std::vector<core::Transfer> list = node->Transfers();
  forgetGone(list);
  kit.panel(
      c,
      [&] {
        const float w = availWidth();
        const float h = availHeight();
        const ImVec2 o = cursor();
        kit.draw(c, kit.kicker("Übertragungen"), w * 0.6f);
        if (!list.empty()) {
          const float lw = kit.linkWidth(c, "Erledigte entfernen");
          moveTo(o.x + w - lw, o.y);
          kit.link(c, clearDone, "Erledigte entfernen", kit.pal.TextDim);
        }
        const float top =
            o.y + std::max(kit.lineHeight(c, Weight::SemiBold, 11), kit.lineHeight(c, Weight::Regular, 13)) + c.px(10);
        moveTo(o.x, top);
        if (list.empty()) {
          kit.draw(c, kit.label(13, "Gesendete und empfangene Dateien erscheinen hier.", kit.pal.TextDim), w);
        } else {
          scrollList("##xfers", ImVec2(w, std::max(c.px(40), h - (top - o.y))), [&](float) {
            for (const auto& t : list) {
              transferRowView(t, c);
              vspace(c, 10);
            }
          });
        }
        moveTo(o.x, o.y + h);
      },
      availWidth(), height);
}

void App::forgetGone(const std::vector<core::Transfer>& list) {
  // Each map holds at most one entry per record, so a larger one holds a gone record's.
  if (rows.size() <= list.size() && resendable.size() <= list.size()) return;
  std::set<std::string_view> live;
  for (const auto& t : list) live.insert(t.ID);
  std::erase_if(rows, [&](const auto& r) { return !live.contains(r.first); });
  std::erase_if(resendable, [&](const auto& r) { return !live.contains(r.first); });
}

void App::transferRowView(const core::Transfer& t, const Ctx& c) {
  auto& slot = rows[t.ID];
  if (!slot) slot = std::make_unique<transferRow>();
  transferRow& row = *slot;
  // A folder received opens itself; loose files show the last of them in its folder.
  if (row.open.Clicked()) {
    if (!t.Folders.empty())
      pick::Open(t.Folders.front());
    else if (!t.Saved.empty())
      pick::Open(t.Saved.back());
  }
  if (t.State == core::State::Running) {
    row.pace.add(c.nowMs, t.Done);
    // A stalled transfer changes nothing the window would wake for.
    c.redrawAt(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  } else {
    row.pace = {};
  }
  if (!row.titled && !t.Files.empty()) {
    row.title = entriesTitle(entries(t.Files));
    row.titled = true;
  }
  // Without files: a text, or empty folders only (named once they are made).
  std::string title = row.title;
  if (!row.titled) {
    std::vector<std::string> names;
    for (const std::string& f : t.Folders) names.push_back(base::lastElement(f));
    title = names.empty() ? "Text" : entriesTitle(entries(std::vector<core::FileInfo>{}, names));
  }
  const std::string st = stateText(t);
  const float w = availWidth();
  const ImVec2 o = cursor();
  const float topH = std::max(kit.lineHeight(c, Weight::Regular, 14), kit.lineHeight(c, Weight::SemiBold, 13));
  // Right side: state and action link.
  std::string action;
  Clickable* act = nullptr;
  Color actCol = kit.pal.TextDim;
  if (t.Active()) {
    action = "Abbrechen";
    act = &row.cancel;
  } else if (t.Incoming && (!t.Saved.empty() || !t.Folders.empty())) {
    action = "Im Ordner zeigen";
    act = &row.open;
    actCol = kit.pal.Accent;
  } else if (!t.Incoming && t.State == core::State::Failed && resendable.contains(t.ID)) {
    action = "Fortsetzen";
    act = &row.resume;
    actCol = kit.pal.Accent;
  }
  const float aw = act ? kit.linkWidth(c, action) : 0;
  ImFont* f12 = kit.font(c, Weight::Regular, 12);
  const float sw = std::ceil(textSize(f12, f12->FontSize, st).x);
  const float right = sw + (act ? c.px(10) + aw : 0);
  const Label tl = oneLine(kit.label(14, title + "  " + (t.Incoming ? "von" : "an") + " " + t.Peer, kit.pal.Text));
  moveTo(o.x, o.y + (topH - kit.lineHeight(c, Weight::Regular, 14)) / 2);
  kit.draw(c, tl, std::max(0.0f, w - right - c.px(8)));
  moveTo(o.x + w - right, o.y + (topH - f12->FontSize) / 2);
  kit.draw(c, kit.label(12, st, stateColor(kit, t.State)), sw + 1);
  if (act) {
    moveTo(o.x + w - aw, o.y + (topH - kit.lineHeight(c, Weight::Regular, 13)) / 2);
    kit.link(c, *act, action, actCol);
  }
  moveTo(o.x, o.y + topH);
  vspace(c, 5);
  moveTo(o.x, cursor().y);
  if (!t.Files.empty() && (t.State == core::State::Running || t.State == core::State::Done))
    kit.progress(c, t.Total > 0 ? static_cast<float>(t.Done) / static_cast<float>(t.Total) : 1.0f);
  vspace(c, 4);
  moveTo(o.x, cursor().y);
  kit.draw(c, oneLine(kit.label(12, detailText(t, row.pace, c.nowMs), kit.pal.TextDim)), w);
  if (t.ID == revealRow) {
    // A notification was activated for this row: into view, with the focus on its action.
    revealRow.clear();
    if (act != nullptr && act->id != 0) setFocus(act->id);
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(o, ImVec2(o.x + w, cursor().y)),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

}  // namespace ui
