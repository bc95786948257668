// The devices panel: the devices found, one card each, a search button and a field
// to add a device by its address.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/utf8.h"
#include "ui/app.h"
#include "ui/format.h"
#include "ui/layout.h"

namespace ui {

void App::devicesClicks(const std::vector<core::Peer>& peers) {
  for (const auto& p : peers) {
    auto it = peerBtns.find(p.ID);
    if (it == peerBtns.end() || !it->second.Clicked()) continue;
    // A click chooses this device alone; with Ctrl it joins or leaves the selection.
    if (!it->second.ctrl)
      selected = {p.ID};
    else if (!selected.erase(p.ID))
      selected.insert(p.ID);
  }
  // Cards of devices no longer listed go, and so does their place in the selection: a
  // flood of made-up devices must not leave state behind, and a send goes to listed ones.
  std::set<std::string_view> listed;
  for (const auto& p : peers) listed.insert(p.ID);
  std::erase_if(peerBtns, [&](const auto& kv) { return !listed.contains(kv.first); });
  std::erase_if(selected, [&](const std::string& id) { return !listed.contains(id); });
  peerKeys(peers);
  if (refresh.Clicked()) {
    node->discovery().Refresh();
    setStatus("Suche nach Geräten …");
  }
  bool submitted = ipEdit.submits > 0;
  ipEdit.submits = 0;
  if (addIP.Clicked() || submitted) {
    const std::string addr = base::trimSpace(ipEdit.text);
    if (!addr.empty())
      startTask([this, addr](base::Context life) {
        probeTask(base::Context::withTimeout(life, std::chrono::seconds(12)), addr);
      });
  }
}

void App::devices(const std::vector<core::Peer>& peers, const Ctx& c, float height) {
  if (!peers.empty()) heardAt_ = std::chrono::steady_clock::now();
  kit.panel(
      c,
      [&] {
        const float w = availWidth();
        const float h = availHeight();
        const ImVec2 o = cursor();
        const float rowH = devicesTop(peers, c, w);
        const float addH = std::max(kit.lineHeight(c, Weight::Regular, 14) + c.px(20), kit.buttonHeight(c));
        const float listY = o.y + rowH + c.px(12);
        const float listH = std::max(c.px(40), h - rowH - c.px(12) - c.px(10) - addH);
        moveTo(o.x, listY);
        if (!peers.empty()) {
          scrollList("##peers", ImVec2(w, listH), [&](float) {
            for (const auto& p : peers) {
              peerCard(p, c);
              vspace(c, 8);
            }
          });
        } else {
          moveTo(o.x, listY + c.px(18));
          ImGui::BeginGroup();
          moveTo(o.x + std::floor((w - c.px(26)) / 2), cursor().y);
          kit.spinner(c, 26);
          vspace(c, 12);
          moveTo(o.x, cursor().y);
          Label hint = kit.label(13, noDevicesHint(c), kit.pal.TextDim);
          hint.centred = true;
          kit.draw(c, hint, w);
          ImGui::EndGroup();
        }
        moveTo(o.x, listY + listH + c.px(10));
        devicesAddRow(c, w, addH);
      },
      availWidth(), height);
}

void App::peerKeys(const std::vector<core::Peer>& peers) {
  if (!pendings.empty() || !texts.empty() || showSettings || ImGui::GetActiveID() != 0) return;
  auto pressedKey = [](ImGuiKey k) {
    const int i = ImGui::GetKeyIndex(k);
    return i >= 0 && ImGui::IsKeyPressed(i, true);
  };
  const int step = pressedKey(ImGuiKey_DownArrow) ? 1 : pressedKey(ImGuiKey_UpArrow) ? -1 : 0;
  if (step == 0) return;
  // Only from a card: elsewhere the arrows mean nothing yet.
  for (size_t i = 0; i < peers.size(); ++i) {
    auto it = peerBtns.find(peers[i].ID);
    if (it == peerBtns.end() || it->second.id == 0 || it->second.id != focusedId()) continue;
    const long next = static_cast<long>(i) + step;
    if (next < 0 || next >= static_cast<long>(peers.size())) return;
    auto to = peerBtns.find(peers[static_cast<size_t>(next)].ID);
    if (to != peerBtns.end() && to->second.id != 0) setFocus(to->second.id);
    return;
  }
}

// What the empty devices list says. Where a firewall blocks by default, a minute
// without any device names it, since that is the likely cause.
std::string App::noDevicesHint(const Ctx& c) {
  constexpr auto kQuiet = std::chrono::seconds(60);
  if (firewallHint) {
    if (std::chrono::steady_clock::now() - heardAt_ >= kQuiet) {
      return "Seit einer Minute kein Gerät gehört. Prüfe die Windows-Firewall: Tarnwick muss für private "
             "Netzwerke zugelassen sein, und dieses Netzwerk muss als „Privat“ eingestellt sein "
             "(Einstellungen › Netzwerk und Internet). Ein Gerät lässt sich auch per IP hinzufügen.";
    }
    c.redrawAt(heardAt_ + kQuiet);
  }
  return "Noch keine Geräte. Tarnwick muss auf dem anderen Gerät geöffnet und im selben Netz sein.";
}

// The title, the count and the search button at the cursor; gives the row's height.
float App::devicesTop(const std::vector<core::Peer>& peers, const Ctx& c, float w) {
  const ImVec2 o = cursor();
  const float bw = kit.buttonWidth(c, "Suchen");
  const std::string count = plural(static_cast<int64_t>(peers.size()), "Gerät", "Geräte") + " gefunden";
  const float colH = kit.lineHeight(c, Weight::SemiBold, 11) + kit.lineHeight(c, Weight::Regular, 12);
  const float rowH = std::max(colH, kit.buttonHeight(c));
  moveTo(o.x, o.y + (rowH - colH) / 2);
  ImGui::BeginGroup();
  kit.draw(c, kit.kicker("Geräte in der Nähe"), w - bw - c.px(8));
  kit.draw(c, kit.label(12, count, kit.pal.TextDim), w - bw - c.px(8));
  ImGui::EndGroup();
  kit.buttonRow(c, {{&refresh, "Suchen"}}, 0, o.x + w, o.y + (rowH - kit.buttonHeight(c)) / 2);
  return rowH;
}

// The address field and its button at the cursor, addH high.
void App::devicesAddRow(const Ctx& c, float w, float addH) {
  const ImVec2 o = cursor();
  pushWidth(std::max(0.0f, w - kit.buttonWidth(c, "Hinzufügen") - c.px(8)));
  kit.editorBox(c, ipEdit, "Gerät per IP hinzufügen, z. B. 192.168.1.20");
  popWidth();
  kit.buttonRow(c, {{&addIP, "Hinzufügen"}}, 0, o.x + w, o.y + (addH - kit.buttonHeight(c)) / 2);
  moveTo(o.x, o.y + addH);
  ImGui::Dummy(ImVec2(w, 0));
}

void App::peerCard(const core::Peer& peer, const Ctx& c) {
  Clickable& cl = peerBtns[peer.ID];
  const bool isSel = selected.contains(peer.ID);
  const float w = availWidth();
  const float textH = kit.lineHeight(c, Weight::Bold, 15) + kit.lineHeight(c, Weight::Regular, 12);
  const float h = c.px(24) + std::max(c.px(38), textH);
  const ImVec2 o = cursor();
  clickArea(cl, ImVec2(w, h), !c.disabled, peer.Name);
  // A card scrolled out of sight keeps its place and draws nothing: the list can
  // hold hundreds of devices.
  if (!ImGui::IsItemVisible()) return;
  Color fill = kit.pal.Surface2, border = kit.pal.Line;
  if (isSel) {
    fill = brand::Mix(kit.pal.Surface2, kit.pal.Accent, 0.12f);
    border = kit.pal.Accent;
  } else if (cl.hovered) {
    border = brand::Mix(kit.pal.Line, kit.pal.Accent, 0.5f);
  }
  std::string details = osLabel(peer.OS, peer.Dev) + " · " + peer.Addr + " · Code " + peer.Code();
  if (store->IsTrusted(peer.Fingerprint)) details += " · vertraut";
  moveTo(o.x, o.y);
  kit.card(
      c, fill, border, 12,
      [&] {
        const float iw = availWidth();
        const ImVec2 p = cursor();
        const float rowH = std::max(c.px(38), textH);
        moveTo(p.x, p.y + (rowH - c.px(38)) / 2);
        kit.avatar(c, peer.Name, 38);
        const float tx = p.x + c.px(38) + c.px(12);
        const float tw = std::max(0.0f, iw - c.px(50));
        moveTo(tx, p.y + (rowH - textH) / 2);
        ImGui::BeginGroup();
        kit.draw(c, oneLine(kit.bold(15, peer.Name)), tw);
        kit.draw(c, oneLine(kit.label(12, details, kit.pal.TextDim)), tw);
        ImGui::EndGroup();
        moveTo(p.x, p.y + rowH);
        ImGui::Dummy(ImVec2(iw, 0));
      },
      w, h);
  focusRing(cl, c.px(12));
}

}  // namespace ui
