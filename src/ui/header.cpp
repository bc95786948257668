// The top of the window: logo, title, the device's own name and code with the
// settings button; the update banner below it; and the status line at the bottom.

#include <imgui.h>

#include <algorithm>

#include "core/lan.h"
#include "ui/app.h"
#include "ui/layout.h"

namespace ui {

void App::headerClicks() {
  if (settingsBtn.Clicked()) showSettings = true;
}

// Lays the row out from the right: the button first, then name and code, and the title gets what
// is left. Everything is centred on mid, and the result is the y at which the content below may
// start.
float App::header(const Ctx& c) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float top = c.px(14), x0 = c.px(18), right = size.x - c.px(18);
  const config::Settings s = store->Get();
  const std::string subtitle = theme.CompanyName.empty() ? "Dateien im lokalen Netz senden" : theme.CompanyName;
  const std::string line = "Code " + shortCode + " · " + (s.Hidden ? "unsichtbar" : "sichtbar");
  const float titleH = kit.lineHeight(c, Weight::Bold, 20) + kit.lineHeight(c, Weight::Regular, 12);
  const float infoH = kit.lineHeight(c, Weight::Regular, 13) + kit.lineHeight(c, Weight::Regular, 12);
  const float rowH = std::max({c.px(38), titleH, infoH, kit.buttonHeight(c)});
  const float mid = top + rowH / 2;

  moveTo(x0, mid - c.px(38) / 2);
  kit.logo(c, 38);

  const float bx = right - kit.buttonWidth(c, "Einstellungen");
  kit.buttonRow(c, {{&settingsBtn, "Einstellungen"}}, 0, right, mid - kit.buttonHeight(c) / 2);

  // Name and code, right-aligned beside the button.
  const Label nameL = oneLine(kit.label(13, s.Name, kit.pal.Text));
  const Label codeL = oneLine(kit.label(12, line, kit.pal.TextDim));
  // The wider line sets the block's width, but a long device name may take at most 35 % of the
  // window, which leaves room for the title.
  const float infoW = std::min(std::max(kit.measure(c, nameL, 0).x, kit.measure(c, codeL, 0).x), size.x * 0.35f);
  const float ix = bx - c.px(14) - infoW;
  moveTo(ix, mid - infoH / 2);
  ImGui::BeginGroup();
  // Measured again within infoW, because each line is pushed right by its own width.
  const ImVec2 n = kit.measure(c, nameL, infoW);
  moveTo(ix + infoW - n.x, cursor().y);
  kit.draw(c, nameL, infoW);
  const ImVec2 cd = kit.measure(c, codeL, infoW);
  moveTo(ix + infoW - cd.x, cursor().y);
  kit.draw(c, codeL, infoW);
  ImGui::EndGroup();

  const float tx = x0 + c.px(38) + c.px(12);
  // At scale 1, with ix at 378, tx is 18 + 38 + 12 = 68 and the title gets 302. In a narrow window
  // the difference can turn negative, hence the floor at 0.
  const float tw = std::max(0.0f, ix - c.px(8) - tx);
  moveTo(tx, mid - titleH / 2);
  // The group makes the subtitle start at tx again instead of at the window's left edge.
  ImGui::BeginGroup();
  kit.draw(c, oneLine(kit.bold(20, "Tarnwick")), tw);
  kit.draw(c, oneLine(kit.label(12, subtitle, kit.pal.TextDim)), tw);
  ImGui::EndGroup();
  return top + rowH + c.px(14);
}

// --- update banner ---

void App::bannerClicks() {
  if (installUpd.Clicked()) installUpdate();
  if (skipUpd.Clicked()) {
    if (update) {
      // The key is taken before the offer is dropped, and stored so that the choice outlives this
      // run's offer.
      const std::string key = update->Key();
      store->Update([&](config::Settings& s) { s.SkipUpdate = key; });
      update.reset();
    }
  }
}

// Returns the height used including the gap below, or 0 when there is neither an offer nor a
// message.
float App::banner(const Ctx& c) {
  const std::optional<brand::Offer>& upd = update;
  const std::string& msg = updMsg;
  const bool busy = updBusy;
  if (!upd && msg.empty()) return 0;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float y0 = cursor().y;
  moveTo(c.px(18), y0);
  // A message takes the place of the offer's text. The buttons need an offer and disappear while
  // an update is busy.
  const std::string text = !msg.empty() ? msg : "Tarnwick " + (upd ? upd->Label : "") + " ist verfügbar.";
  const bool buttons = upd && !busy;
  const std::vector<RowButton> row = {{&skipUpd, "Überspringen"}, {&installUpd, "Installieren", true}};
  const ImVec2 got = kit.card(
      c, withAlpha(kit.pal.Accent, 28), withAlpha(kit.pal.Accent, 112), 10,
      [&] {
        const float w = availWidth();
        const ImVec2 o = cursor();
        const float bw = buttons ? kit.buttonRowWidth(c, row, 8) : 0;
        // The label wraps in what the buttons leave: 700 wide with 220 of buttons and a gap of 12
        // gives 468. The row is then as high as the taller of the two, and the other is centred in
        // it.
        const float lw = std::max(0.0f, w - bw - (buttons ? c.px(12) : 0));
        const Label l = kit.label(14, text, kit.pal.Text);
        const float lh = kit.measure(c, l, lw).y;
        const float rowH = std::max(lh, buttons ? kit.buttonHeight(c) : 0.0f);
        moveTo(o.x, o.y + (rowH - lh) / 2);
        kit.draw(c, l, lw);
        if (buttons) kit.buttonRow(c, row, 8, o.x + w, o.y + (rowH - kit.buttonHeight(c)) / 2);
        moveTo(o.x, o.y + rowH);
        // Moving the cursor alone does not enlarge ImGui's content area; this empty item makes it
        // reach the row's full width and bottom.
        ImGui::Dummy(ImVec2(w, 0));
      },
      size.x - c.px(36));
  return got.y + c.px(12);
}

// --- status line ---

std::string App::statusText() {
  if (status.empty()) {
    // Reading the interfaces costs a few netlink round trips: at most every 5 s.
    const auto now = std::chrono::steady_clock::now();
    // The zero time means never read. It is checked separately because a steady clock may itself
    // stand below 5 s.
    if (lanAt_ == std::chrono::steady_clock::time_point{} || now - lanAt_ > std::chrono::seconds(5)) {
      lanCache_ = core::LANAddresses(3);
      lanAt_ = now;
    }
    std::string addrs;
    for (const auto& a : lanCache_) addrs += (addrs.empty() ? "" : ", ") + a;
    const std::string into = "Empfangen nach " + receiveDir().path;
    return addrs.empty() ? into : "Erreichbar unter " + addrs + " · " + into;
  }
  // A status shows for 12 s, then the line is empty; the addresses return only once status itself
  // is cleared.
  if (std::chrono::steady_clock::now() - statusAt <= std::chrono::seconds(12)) return status;
  return {};
}

// With drawIt false this only measures, so the height can be known before anything is drawn. No
// text means height 0, without the gap.
float App::statusLine(const Ctx& c, bool drawIt) {
  const std::string text = statusText();
  if (text.empty()) return 0;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  Label l = kit.label(12, text, kit.pal.TextDim);
  l.maxLines = 2;
  const float w = size.x - c.px(36);
  const float h = kit.measure(c, l, w).y;
  if (drawIt) {
    // Also while a dialog is open: the main view is then drawn disabled, and a
    // disabled context drops window requests.
    Ctx rc = c;
    rc.disabled = false;
    // Without this request the loop could sleep on with the expired text still showing. The extra
    // 5 ms put the frame past the limit, as statusText still returns the text at exactly 12 s.
    if (!status.empty()) rc.redrawAt(statusAt + std::chrono::seconds(12) + std::chrono::milliseconds(5));
    moveTo(c.px(18), cursor().y);
    kit.draw(c, l, w);
  }
  return h + c.px(10);
}

}  // namespace ui
