// The window's frame: background, header, update banner, the three panels, the
// status line and at most one dialog above them. Immediate mode: everything is laid
// out anew from the state of App in every frame. The panels and dialogs live in
// files of their own, each with the clicks it takes.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/app.h"
#include "ui/layout.h"
#include "ui/notify.h"

namespace ui {

namespace {

// The toolkit's own Tab handling (text fields only) is off: keys() moves the focus
// through every control.
constexpr ImGuiWindowFlags kPlain = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                    ImGuiWindowFlags_NoNavInputs;

bool pressed(ImGuiKey k, bool repeat = false) {
  const int i = ImGui::GetKeyIndex(k);
  return i >= 0 && ImGui::IsKeyPressed(i, repeat);
}

}  // namespace

void App::handle(const std::vector<core::Peer>& peers, const Ctx&) {
  // Before anything is laid out, so what a click changes (a dialog opening, a list
  // emptied) shows in the very frame that takes it. Devices first: a card's
  // selection is what a send in the same frame goes to.
  devicesClicks(peers);
  sendPanelClicks(peers);
  transfersClicks();
  headerClicks();
  bannerClicks();
}

// Tab and Shift+Tab move between fields and buttons, Enter and Space press the
// focused button, Escape closes a dialog as its secondary button does.
void App::keys(pending* p, received* r) {
  if (pressed(ImGuiKey_Tab, true)) moveFocus(ImGui::GetIO().KeyShift ? -1 : 1, ImGui::GetActiveID());
  if (ImGui::GetActiveID() == 0 &&
      (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter) || pressed(ImGuiKey_Space)))
    pressFocused();
  if (pressed(ImGuiKey_Escape)) {
    if (p != nullptr)
      ++p->no.clicks;
    else if (r != nullptr)
      ++r->done.clicks;
    else if (showSettings)
      ++closeSettings.clicks;
  }
}

void App::frame(const Ctx& c) {
  queue_.run();
  resetLaidOut();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const std::vector<core::Peer> peers = node->discovery().Peers();
  handle(peers, c);
  // Held for the frame: a click may close the dialog while it is laid out.
  const std::shared_ptr<pending> p = pendings.empty() ? nullptr : pendings.front();
  const std::shared_ptr<received> r = texts.empty() ? nullptr : texts.front();
  keys(p.get(), r.get());
  const bool overlay = p || r || showSettings;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(col(kit.pal.Bg)));
  ImGui::Begin("##main", nullptr, kPlain | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  Ctx mc = c;
  if (overlay) mc.disabled = true;  // the backdrop takes all pointer input
  mainView(peers, mc);
  ImGui::End();
  dropHint(c);

  if (!overlay) return;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##modal", nullptr, kPlain | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  if (p)
    modal(c, [&] { offerDialog(c, *p); });
  else if (r)
    modal(c, [&] { textDialog(c, *r); });
  else
    modal(c, [&] { settings(c); });
  ImGui::End();
}

void App::mainView(const std::vector<core::Peer>& peers, const Ctx& c) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const bool wide = size.x >= c.px(780);
  moveTo(0, 0);
  float y = header(c);
  moveTo(0, y);
  y += banner(c);
  const float statusH = statusLine(c, false);
  const float bottom = size.y - statusH;
  const float x0 = c.px(18);
  const float bodyW = std::max(0.0f, size.x - 2 * x0);
  const float bodyH = std::max(0.0f, bottom - c.px(14) - y);

  if (wide) {
    const float gap = c.px(16);
    const float devW = std::floor((bodyW - gap) * 0.4f);
    const float rightW = bodyW - gap - devW;
    moveTo(x0, y);
    pushWidth(devW);
    devices(peers, c, bodyH);
    popWidth();
    moveTo(x0 + devW + gap, y);
    pushWidth(rightW);
    const float sendH = sendPanel(peers, c);
    moveTo(x0 + devW + gap, y + sendH + gap);
    transfers(c, std::max(c.px(120), bodyH - sendH - gap));
    popWidth();
  } else {
    moveTo(x0, y);
    const float maxH = c.px(520);
    scrollList("##mainList", ImVec2(bodyW, bodyH), [&](float w) {
      const float devNatural = c.px(200) + static_cast<float>(peers.size()) * c.px(76);
      devices(peers, c, std::min(maxH, devNatural));
      vspace(c, 14);
      pushWidth(w);
      sendPanel(peers, c);
      popWidth();
      vspace(c, 14);
      const float rowsNatural = c.px(110) + static_cast<float>(node->TransferCount()) * c.px(62);
      transfers(c, std::min(maxH, rowsNatural));
      vspace(c, 14);
    });
  }
  moveTo(0, bottom);
  statusLine(c, true);
}

void App::modal(const Ctx& c, const std::function<void()>& content) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // The backdrop: the dialog's own full-window layer takes all pointer input from
  // the main window below; a click on it does nothing. (A clickable area here would
  // take the press before the dialog's buttons could.)
  moveTo(0, 0);
  rectAt(ImVec2(0, 0), size, 0, withAlpha(kit.pal.Bg, 216));
  const float w = std::min(c.px(560), size.x - c.px(32));
  const float maxH = size.y - c.px(40);
  const float h = std::min(modalH_ > 0 ? modalH_ : maxH * 0.5f, maxH);
  const float x = std::floor((size.x - w) / 2), y = std::floor((size.y - h) / 2);
  moveTo(x, y);
  ImGui::PushClipRect(ImVec2(x, y), ImVec2(x + w, y + maxH), true);
  const ImVec2 got = kit.card(
      c, kit.pal.Surface, brand::Mix(kit.pal.Line, kit.pal.Accent, 0.4f), 22,
      [&] {
        pushHeight(maxH - c.px(44));
        content();
        popHeight();
      },
      w);
  ImGui::PopClipRect();
  const float nh = std::min(got.y, maxH);
  if (std::fabs(nh - modalH_) > 0.5f) {
    // Centring uses the height of the last frame; draw once more with the new one.
    modalH_ = nh;
    c.redrawAt(std::chrono::steady_clock::now());
  }
}

}  // namespace ui
