// The window's frame: background, header, update banner, the three panels, the
// status line and at most one dialog above them. Immediate mode: everything is laid
// out anew from the state of App in every frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/buildinfo.h"
#include "base/fileutil.h"
#include "base/utf8.h"
#include "brand/edition.h"
#include "core/identity.h"
#include "core/lan.h"
#include "pick/pick.h"
#include "ui/app.h"
#include "ui/integrate.h"
#include "ui/layout.h"

namespace ui {

namespace {

constexpr ImGuiWindowFlags kPlain = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;

ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }
void moveTo(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }

float lineH(const look& l, const Ctx& c, Weight w, float sp) { return l.font(c, w, sp)->FontSize; }

float buttonW(const look& l, const Ctx& c, const std::string& text) {
  ImFont* f = l.font(c, Weight::SemiBold, 14);
  return std::ceil(textSize(f, f->FontSize, text).x) + c.px(28);
}
float buttonH(const look& l, const Ctx& c) { return lineH(l, c, Weight::SemiBold, 14) + c.px(16); }
float linkW(const look& l, const Ctx& c, const std::string& text) {
  // A hovered link is semi-bold: keep room for the wider form.
  ImFont* f = l.font(c, Weight::SemiBold, 13);
  return std::ceil(textSize(f, f->FontSize, text).x);
}

// A scrolling list of the given size at the cursor; fn lays out its items.
void scrollList(const char* id, ImVec2 size, const std::function<void(float width)>& fn) {
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoSavedSettings);
  const float w = ImGui::GetContentRegionAvail().x;
  pushWidth(w);
  fn(w);
  popWidth();
  ImGui::EndChild();
}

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

Color stateColor(const look& l, const std::string& state) {
  if (state == core::state::Failed) return Color{255, 90, 110, 255};
  if (state == core::state::Done) return l.pal.Accent;
  if (state == core::state::Declined || state == core::state::Cancelled) return l.pal.TextDim;
  return l.pal.Text;
}

}  // namespace

void App::frame(const Ctx& c) {
  resetLaidOut();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const std::vector<core::Peer> peers = node->discovery().Peers();
  handle(peers, c);
  std::shared_ptr<pending> p;
  std::shared_ptr<received> r;
  {
    std::lock_guard lk(mu);
    if (!pendings.empty()) p = pendings.front();
    if (!texts.empty()) r = texts.front();
  }
  const bool overlay = p || r || showSettings;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(col(pal.Bg)));
  ImGui::Begin("##main", nullptr, kPlain | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  Ctx mc = c;
  if (overlay) mc.disabled = true;  // the backdrop takes all pointer input
  mainView(peers, mc);
  ImGui::End();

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
      const float rowsNatural = c.px(110) + static_cast<float>(node->Transfers().size()) * c.px(62);
      transfers(c, std::min(maxH, rowsNatural));
      vspace(c, 14);
    });
  }
  moveTo(0, bottom);
  statusLine(c, true);
}

float App::header(const Ctx& c) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float top = c.px(14), x0 = c.px(18), right = size.x - c.px(18);
  const config::Settings s = store->Get();
  const std::string subtitle = theme.CompanyName.empty() ? "Dateien im lokalen Netz senden" : theme.CompanyName;
  const std::string line = "Code " + shortCode + " · " + (s.Hidden ? "unsichtbar" : "sichtbar");
  const float titleH = lineH(*this, c, Weight::Bold, 20) + lineH(*this, c, Weight::Regular, 12);
  const float infoH = lineH(*this, c, Weight::Regular, 13) + lineH(*this, c, Weight::Regular, 12);
  const float rowH = std::max({c.px(38), titleH, infoH, buttonH(*this, c)});
  const float mid = top + rowH / 2;

  moveTo(x0, mid - c.px(38) / 2);
  logo(c, 38);

  const float bw = buttonW(*this, c, "Einstellungen");
  const float bx = right - bw;
  moveTo(bx, mid - buttonH(*this, c) / 2);
  button(c, settingsBtn, "Einstellungen", false, true);

  Label nameL = label(13, s.Name, pal.Text);
  nameL.maxLines = 1;
  Label codeL = label(12, line, pal.TextDim);
  codeL.maxLines = 1;
  const float infoW = std::min(std::max(measure(c, nameL, 0).x, measure(c, codeL, 0).x), size.x * 0.35f);
  const float ix = bx - c.px(14) - infoW;
  moveTo(ix, mid - infoH / 2);
  ImGui::BeginGroup();
  const ImVec2 n = measure(c, nameL, infoW);
  moveTo(ix + infoW - n.x, cursor().y);
  draw(c, nameL, infoW);
  const ImVec2 cd = measure(c, codeL, infoW);
  moveTo(ix + infoW - cd.x, cursor().y);
  draw(c, codeL, infoW);
  ImGui::EndGroup();

  const float tx = x0 + c.px(38) + c.px(12);
  const float tw = std::max(0.0f, ix - c.px(8) - tx);
  moveTo(tx, mid - titleH / 2);
  ImGui::BeginGroup();
  Label t = bold(20, "Tarnwick");
  t.maxLines = 1;
  draw(c, t, tw);
  Label st = label(12, subtitle, pal.TextDim);
  st.maxLines = 1;
  draw(c, st, tw);
  ImGui::EndGroup();
  return top + rowH + c.px(14);
}

float App::banner(const Ctx& c) {
  std::optional<brand::Offer> upd;
  std::string msg;
  bool busy = false;
  {
    std::lock_guard lk(mu);
    upd = update;
    msg = updMsg;
    busy = updBusy;
  }
  if (!upd && msg.empty()) return 0;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float y0 = cursor().y;
  moveTo(c.px(18), y0);
  const std::string text = !msg.empty() ? msg : "Tarnwick " + (upd ? upd->Label : "") + " ist verfügbar.";
  const bool buttons = upd && !busy;
  const ImVec2 got = card(
      c, withAlpha(pal.Accent, 28), withAlpha(pal.Accent, 112), 10,
      [&] {
        const float w = availWidth();
        const ImVec2 o = cursor();
        const float bw = buttons ? buttonW(*this, c, "Überspringen") + c.px(8) + buttonW(*this, c, "Installieren") : 0;
        const float lw = std::max(0.0f, w - bw - (buttons ? c.px(12) : 0));
        const Label l = label(14, text, pal.Text);
        const float lh = measure(c, l, lw).y;
        const float rowH = std::max(lh, buttons ? buttonH(*this, c) : 0.0f);
        moveTo(o.x, o.y + (rowH - lh) / 2);
        draw(c, l, lw);
        if (buttons) {
          float x = o.x + w - bw;
          moveTo(x, o.y + (rowH - buttonH(*this, c)) / 2);
          x += button(c, skipUpd, "Überspringen", false, true).x + c.px(8);
          moveTo(x, o.y + (rowH - buttonH(*this, c)) / 2);
          button(c, installUpd, "Installieren", true, true);
        }
        moveTo(o.x, o.y + rowH);
        ImGui::Dummy(ImVec2(w, 0));
      },
      size.x - c.px(36));
  return got.y + c.px(12);
}

std::string App::statusText() {
  std::string st;
  std::chrono::steady_clock::time_point at;
  {
    std::lock_guard lk(mu);
    st = status;
    at = statusAt;
  }
  if (st.empty()) {
    // Reading the interfaces costs a few netlink round trips: at most every 5 s.
    const auto now = std::chrono::steady_clock::now();
    if (lanAt_ == std::chrono::steady_clock::time_point{} || now - lanAt_ > std::chrono::seconds(5)) {
      lanCache_ = core::LANAddresses(3);
      lanAt_ = now;
    }
    std::string addrs;
    for (const auto& a : lanCache_) addrs += (addrs.empty() ? "" : ", ") + a;
    return "Erreichbar unter " + addrs + " · Empfangen nach " + store->Get().SaveDir;
  }
  if (std::chrono::steady_clock::now() - at <= std::chrono::seconds(12)) return st;
  return {};
}

float App::statusLine(const Ctx& c, bool drawIt) {
  const std::string text = statusText();
  if (text.empty()) return 0;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  Label l = label(12, text, pal.TextDim);
  l.maxLines = 2;
  const float w = size.x - c.px(36);
  const float h = measure(c, l, w).y;
  if (drawIt) {
    {
      std::lock_guard lk(mu);
      if (!status.empty()) c.redrawAt(statusAt + std::chrono::seconds(12) + std::chrono::milliseconds(5));
    }
    moveTo(c.px(18), cursor().y);
    draw(c, l, w);
  }
  return h + c.px(10);
}

// --- devices ---

void App::devices(const std::vector<core::Peer>& peers, const Ctx& c, float height) {
  panel(
      c,
      [&] {
        const float w = availWidth();
        const float h = availHeight();
        const ImVec2 o = cursor();
        // Header row.
        const float bw = buttonW(*this, c, "Suchen");
        const std::string count = plural(static_cast<int64_t>(peers.size()), "Gerät", "Geräte") + " gefunden";
        const float colH = lineH(*this, c, Weight::SemiBold, 11) + lineH(*this, c, Weight::Regular, 12);
        const float rowH = std::max(colH, buttonH(*this, c));
        moveTo(o.x, o.y + (rowH - colH) / 2);
        ImGui::BeginGroup();
        draw(c, kicker("Geräte in der Nähe"), w - bw - c.px(8));
        draw(c, label(12, count, pal.TextDim), w - bw - c.px(8));
        ImGui::EndGroup();
        moveTo(o.x + w - bw, o.y + (rowH - buttonH(*this, c)) / 2);
        button(c, refresh, "Suchen", false, true);

        const float addH = std::max(lineH(*this, c, Weight::Regular, 14) + c.px(20), buttonH(*this, c));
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
          spinner(c, 26);
          vspace(c, 12);
          moveTo(o.x, cursor().y);
          Label hint = label(13, "Noch keine Geräte. Tarnwick muss auf dem anderen Gerät geöffnet und im selben Netz sein.",
                             pal.TextDim);
          hint.centred = true;
          draw(c, hint, w);
          ImGui::EndGroup();
        }
        // Add row.
        const float ay = listY + listH + c.px(10);
        const float abw = buttonW(*this, c, "Hinzufügen");
        moveTo(o.x, ay);
        pushWidth(std::max(0.0f, w - abw - c.px(8)));
        editorBox(c, ipEdit, "Gerät per IP hinzufügen, z. B. 192.168.1.20");
        popWidth();
        moveTo(o.x + w - abw, ay + (addH - buttonH(*this, c)) / 2);
        button(c, addIP, "Hinzufügen", false, true);
        moveTo(o.x, ay + addH);
        ImGui::Dummy(ImVec2(w, 0));
      },
      availWidth(), height);
}

void App::peerCard(const core::Peer& peer, const Ctx& c) {
  Clickable& cl = peerBtns[peer.ID];
  std::string sel;
  {
    std::lock_guard lk(mu);
    sel = selected;
  }
  const bool isSel = peer.ID == sel;
  const float w = availWidth();
  const float textH = lineH(*this, c, Weight::Bold, 15) + lineH(*this, c, Weight::Regular, 12);
  const float h = c.px(24) + std::max(c.px(38), textH);
  const ImVec2 o = cursor();
  ImGui::PushID(&cl);
  if (c.disabled) ImGui::BeginDisabled();
  if (ImGui::InvisibleButton("card", ImVec2(std::max(1.0f, w), h)) && !c.disabled) {
    ++cl.clicks;
    noteTarget(&cl);
  }
  cl.hovered = !c.disabled && ImGui::IsItemHovered();
  if (c.disabled) ImGui::EndDisabled();
  ImGui::PopID();
  cl.min = ImGui::GetItemRectMin();
  cl.max = ImGui::GetItemRectMax();
  cl.label = peer.Name;
  noteLaidOut(&cl);
  if (cl.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // A card scrolled out of sight keeps its place and draws nothing: the list can
  // hold hundreds of devices.
  if (!ImGui::IsItemVisible()) return;
  Color fill = pal.Surface2, border = pal.Line;
  if (isSel) {
    fill = brand::Mix(pal.Surface2, pal.Accent, 0.12f);
    border = pal.Accent;
  } else if (cl.hovered) {
    border = brand::Mix(pal.Line, pal.Accent, 0.5f);
  }
  std::string details = osLabel(peer.OS, peer.Dev) + " · " + peer.Addr + " · Code " + peer.Code();
  if (store->IsTrusted(peer.Fingerprint)) details += " · vertraut";
  moveTo(o.x, o.y);
  card(
      c, fill, border, 12,
      [&] {
        const float iw = availWidth();
        const ImVec2 p = cursor();
        const float rowH = std::max(c.px(38), textH);
        moveTo(p.x, p.y + (rowH - c.px(38)) / 2);
        avatar(c, peer.Name, 38);
        const float tx = p.x + c.px(38) + c.px(12);
        const float tw = std::max(0.0f, iw - c.px(50));
        moveTo(tx, p.y + (rowH - textH) / 2);
        ImGui::BeginGroup();
        Label n = bold(15, peer.Name);
        n.maxLines = 1;
        draw(c, n, tw);
        Label d = label(12, details, pal.TextDim);
        d.maxLines = 1;
        draw(c, d, tw);
        ImGui::EndGroup();
        moveTo(p.x, p.y + rowH);
        ImGui::Dummy(ImVec2(iw, 0));
      },
      w, h);
}

// --- send panel ---

float App::sendPanel(const std::vector<core::Peer>& peers, const Ctx& c) {
  std::vector<core::LocalFile> fs;
  std::string sel;
  {
    std::lock_guard lk(mu);
    fs = files;
    sel = selected;
  }
  while (fileRemove.size() < fs.size()) fileRemove.push_back(std::make_unique<Clickable>());
  const core::Peer* target = nullptr;
  for (const auto& p : peers)
    if (p.ID == sel) target = &p;
  int64_t total = 0;
  for (const auto& f : fs) total += f.Size;
  const ImVec2 got = panel(
      c,
      [&] {
        const float w = availWidth();
        draw(c, kicker("Senden"), w);
        vspace(c, 10);
        // Action row.
        const ImVec2 o = cursor();
        const float rowH = buttonH(*this, c);
        const float pw = button(c, pickFiles, "Dateien wählen …", false, true).x;
        const bool showClear = !fs.empty() || !textEdit.text.empty();
        const float lw = showClear ? linkW(*this, c, "Leeren") : 0;
        const std::string summary = fs.empty() ? "Noch keine Dateien"
                                               : plural(static_cast<int64_t>(fs.size()), "Datei", "Dateien") + " · " +
                                                     humanSize(total);
        Label sl = label(13, summary, pal.TextDim);
        sl.maxLines = 1;
        const float sx = o.x + pw + c.px(12);
        const float sw = std::max(0.0f, w - pw - c.px(12) - lw - (showClear ? c.px(8) : 0));
        moveTo(sx, o.y + (rowH - lineH(*this, c, Weight::Regular, 13)) / 2);
        draw(c, sl, sw);
        if (showClear) {
          moveTo(o.x + w - lw, o.y + (rowH - lineH(*this, c, Weight::Regular, 13)) / 2);
          link(c, clearFiles, "Leeren", pal.TextDim);
        }
        moveTo(o.x, o.y + rowH);
        // File list.
        if (!fs.empty()) {
          vspace(c, 8);
          const float rowFH = c.px(6) + lineH(*this, c, Weight::Regular, 13);
          const float listH = std::min(c.px(130), rowFH * static_cast<float>(fs.size()));
          moveTo(o.x, cursor().y);
          scrollList("##files", ImVec2(w, listH), [&](float lwid) {
            for (size_t i = 0; i < fs.size(); ++i) {
              const ImVec2 r = cursor();
              const std::string sz = humanSize(fs[i].Size);
              ImFont* f12 = font(c, Weight::Regular, 12);
              const float szw = std::ceil(textSize(f12, f12->FontSize, sz).x);
              const float ew = linkW(*this, c, "entfernen");
              const float nw = std::max(0.0f, lwid - szw - c.px(10) - ew - c.px(8));
              const float cy = r.y + c.px(3);
              moveTo(r.x, cy);
              Label n = label(13, fs[i].Name, pal.Text);
              n.maxLines = 1;
              draw(c, n, nw);
              moveTo(r.x + lwid - ew - c.px(10) - szw, cy + 1);
              draw(c, label(12, sz, pal.TextDim), szw + 1);
              moveTo(r.x + lwid - ew, cy);
              link(c, *fileRemove[i], "entfernen", pal.TextDim);
              moveTo(r.x, r.y + rowFH);
              ImGui::Dummy(ImVec2(lwid, 0));
            }
          });
        }
        vspace(c, 10);
        moveTo(o.x, cursor().y);
        editorBox(c, textEdit, "Text oder Link mitsenden (optional)", 64, 120);
        vspace(c, 12);
        moveTo(o.x, cursor().y);
        const std::string caption = target ? "Senden an " + target->Name : "Erst ein Gerät wählen";
        const bool enabled = target && (!fs.empty() || !base::trimSpace(textEdit.text).empty());
        button(c, sendBtn, caption, true, enabled, w);
      },
      availWidth());
  return got.y;
}

// --- transfers ---

void App::transfers(const Ctx& c, float height) {
  const std::vector<core::Transfer> list = node->Transfers();
  panel(
      c,
      [&] {
        const float w = availWidth();
        const float h = availHeight();
        const ImVec2 o = cursor();
        draw(c, kicker("Übertragungen"), w * 0.6f);
        if (!list.empty()) {
          const float lw = linkW(*this, c, "Erledigte entfernen");
          moveTo(o.x + w - lw, o.y);
          link(c, clearDone, "Erledigte entfernen", pal.TextDim);
        }
        const float top = o.y + std::max(lineH(*this, c, Weight::SemiBold, 11), lineH(*this, c, Weight::Regular, 13)) +
                          c.px(10);
        moveTo(o.x, top);
        if (list.empty()) {
          draw(c, label(13, "Gesendete und empfangene Dateien erscheinen hier.", pal.TextDim), w);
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

void App::transferRowView(const core::Transfer& t, const Ctx& c) {
  auto& slot = rows[t.ID];
  if (!slot) slot = std::make_unique<transferRow>();
  transferRow& row = *slot;
  if (row.open.Clicked() && !t.Saved.empty()) pick::Open(t.Saved.back());
  std::string title = t.Files.empty() ? "Text"
                      : t.Files.size() == 1 ? t.Files[0].Name
                                            : plural(static_cast<int64_t>(t.Files.size()), "Datei", "Dateien");
  const Color sc = stateColor(*this, t.State);
  std::string stateText = t.State;
  if (t.State == core::state::Running && t.Total > 0)
    stateText = std::to_string(t.Done * 100 / t.Total) + " %";
  else if (t.State == core::state::Waiting && !t.Incoming)
    stateText = "wartet auf Bestätigung";
  const float w = availWidth();
  const ImVec2 o = cursor();
  const float topH = std::max(lineH(*this, c, Weight::Regular, 14), lineH(*this, c, Weight::SemiBold, 13));
  // Right side: state and action link.
  std::string action;
  Clickable* act = nullptr;
  Color actCol = pal.TextDim;
  if (t.Active()) {
    action = "Abbrechen";
    act = &row.cancel;
  } else if (t.Incoming && !t.Saved.empty()) {
    action = "Im Ordner zeigen";
    act = &row.open;
    actCol = pal.Accent;
  }
  const float aw = act ? linkW(*this, c, action) : 0;
  ImFont* f12 = font(c, Weight::Regular, 12);
  const float sw = std::ceil(textSize(f12, f12->FontSize, stateText).x);
  const float right = sw + (act ? c.px(10) + aw : 0);
  Label tl = label(14, title + "  " + (t.Incoming ? "von" : "an") + " " + t.Peer, pal.Text);
  tl.maxLines = 1;
  moveTo(o.x, o.y + (topH - lineH(*this, c, Weight::Regular, 14)) / 2);
  draw(c, tl, std::max(0.0f, w - right - c.px(8)));
  moveTo(o.x + w - right, o.y + (topH - f12->FontSize) / 2);
  draw(c, label(12, stateText, sc), sw + 1);
  if (act) {
    moveTo(o.x + w - aw, o.y + (topH - lineH(*this, c, Weight::Regular, 13)) / 2);
    link(c, *act, action, actCol);
  }
  moveTo(o.x, o.y + topH);
  vspace(c, 5);
  moveTo(o.x, cursor().y);
  if (!t.Files.empty() && (t.State == core::state::Running || t.State == core::state::Done))
    progress(c, t.Total > 0 ? static_cast<float>(t.Done) / static_cast<float>(t.Total) : 1.0f);
  std::string detail;
  if (!t.Error.empty()) {
    detail = t.Error;
  } else if (t.State == core::state::Running && !t.Current.empty()) {
    detail = t.Current + " · " + humanSize(t.Done) + " von " + humanSize(t.Total);
    const double secs = std::chrono::duration<double>(core::Transfer::Clock::now() - t.Started).count();
    if (secs > 1) detail += " · " + humanSize(static_cast<int64_t>(static_cast<double>(t.Done) / secs)) + "/s";
  } else {
    detail = !t.Files.empty() ? humanSize(t.Total) : t.Text;
  }
  vspace(c, 4);
  moveTo(o.x, cursor().y);
  Label dl = label(12, std::move(detail), pal.TextDim);
  dl.maxLines = 1;
  draw(c, dl, w);
}

// --- dialogs ---

void App::modal(const Ctx& c, const std::function<void()>& content) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // The backdrop: the dialog's own full-window layer takes all pointer input from
  // the main window below; a click on it does nothing. (A clickable area here would
  // take the press before the dialog's buttons could.)
  moveTo(0, 0);
  rectAt(ImVec2(0, 0), size, 0, withAlpha(pal.Bg, 216));
  const float w = std::min(c.px(560), size.x - c.px(32));
  const float maxH = size.y - c.px(40);
  const float h = std::min(modalH_ > 0 ? modalH_ : maxH * 0.5f, maxH);
  const float x = std::floor((size.x - w) / 2), y = std::floor((size.y - h) / 2);
  moveTo(x, y);
  ImGui::PushClipRect(ImVec2(x, y), ImVec2(x + w, y + maxH), true);
  const ImVec2 got = card(
      c, pal.Surface, brand::Mix(pal.Line, pal.Accent, 0.4f), 22,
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

void App::offerDialog(const Ctx& c, pending& p) {
  if (p.yes.Clicked()) p.decide(core::Decision{true, p.trust});
  if (p.no.Clicked()) p.decide(core::Decision{false, false});
  const float w = availWidth();
  const float top = cursor().y;
  const core::Offer& o = p.offer;
  draw(c, kicker("Eingehend"), w);
  vspace(c, 6);
  {
    const ImVec2 r = cursor();
    const float textH = lineH(*this, c, Weight::Bold, 18) + lineH(*this, c, Weight::Regular, 12);
    const float rowH = std::max(c.px(44), textH);
    moveTo(r.x, r.y + (rowH - c.px(44)) / 2);
    avatar(c, o.From.Name, 44);
    moveTo(r.x + c.px(56), r.y + (rowH - textH) / 2);
    ImGui::BeginGroup();
    const float tw = std::max(0.0f, w - c.px(56));
    Label n = bold(18, o.From.Name + " möchte senden");
    n.maxLines = 1;
    draw(c, n, tw);
    Label d = label(12, osLabel(o.From.OS, o.From.Dev) + " · " + o.Addr + " · Code " + core::ShortCode(o.Fingerprint),
                    pal.TextDim);
    d.maxLines = 1;
    draw(c, d, tw);
    ImGui::EndGroup();
    moveTo(r.x, r.y + rowH);
  }
  vspace(c, 14);
  std::string contents;
  auto addLine = [&](const std::string& s) { contents += (contents.empty() ? "" : "\n") + s; };
  int64_t total = 0;
  for (size_t i = 0; i < o.Files.size(); ++i) {
    total += o.Files[i].Size;
    if (i < 6) addLine(o.Files[i].Name + "  (" + humanSize(o.Files[i].Size) + ")");
  }
  if (o.Files.size() > 6) addLine("… und " + std::to_string(o.Files.size() - 6) + " weitere");
  if (!o.Files.empty())
    addLine("Zusammen " + plural(static_cast<int64_t>(o.Files.size()), "Datei", "Dateien") + " · " + humanSize(total));
  if (!o.Text.empty()) {
    // Decode no more than is shown: 201 code points take at most 4 × 201 bytes.
    const std::u32string cps = base::decodeUtf8(std::string_view(o.Text).substr(0, 4 * 201));
    addLine("Text: " + (cps.size() > 200 ? base::encodeUtf8(cps.substr(0, 200)) + " …" : o.Text));
  }
  // Long contents scroll so the question and the buttons always stay visible.
  const Label cl = label(14, contents, pal.Text);
  const float fixedBelow = c.px(10 + 12 + 16 + 26) + buttonH(*this, c) + 2 * lineH(*this, c, Weight::Regular, 12);
  const float room =
      std::max(lineH(*this, c, Weight::Regular, 14), availHeight() - (cursor().y - top) - fixedBelow);
  if (measure(c, cl, w).y <= room)
    draw(c, cl, w);
  else
    scrollList("##offerContents", ImVec2(w, room),
               [&](float lw) { draw(c, cl, lw - ImGui::GetStyle().ScrollbarSize); });
  vspace(c, 10);
  draw(c, label(12, "Vergleiche den Code mit dem auf dem anderen Gerät (oben rechts), wenn du sichergehen willst.",
                pal.TextDim),
       w);
  vspace(c, 12);
  checkbox(c, p.trust, "Diesem Gerät vertrauen (künftig ohne Nachfrage)");
  vspace(c, 16);
  const ImVec2 r = cursor();
  const float bw = buttonW(*this, c, "Ablehnen") + c.px(10) + buttonW(*this, c, "Annehmen");
  moveTo(r.x + w - bw, r.y);
  const float x1 = button(c, p.no, "Ablehnen", false, true).x;
  moveTo(r.x + w - bw + x1 + c.px(10), r.y);
  button(c, p.yes, "Annehmen", true, true);
}

void App::textDialog(const Ctx& c, received& r) {
  if (r.copy.Clicked()) {
    c.clipboard(r.text);
    setStatus("Text kopiert.");
  }
  if (r.done.Clicked()) {
    std::lock_guard lk(mu);
    if (!texts.empty() && texts.front().get() == &r) texts.pop_front();
  }
  const float w = availWidth();
  const ImVec2 top = cursor();
  draw(c, kicker("Text empfangen"), w);
  vspace(c, 6);
  draw(c, bold(18, "Von " + r.from), w);
  draw(c, label(12, "Code " + r.code, pal.TextDim), w);
  vspace(c, 12);
  const Label body = label(14, shownText(r.text), pal.Text);
  const float used = cursor().y - top.y;
  const float left = availHeight() - used - c.px(16) - buttonH(*this, c);
  const float maxH = std::max(c.px(60), std::min(c.px(300), left));
  const float textH = measure(c, body, w - c.px(24) - ImGui::GetStyle().ScrollbarSize).y;
  const float areaH = std::min(maxH, textH + c.px(24));
  card(
      c, pal.Bg, pal.Line, 12,
      [&] {
        scrollList("##settingsList", ImVec2(availWidth(), areaH - c.px(24)),
                   [&](float lw) { draw(c, body, lw - ImGui::GetStyle().ScrollbarSize); });
      },
      w);
  vspace(c, 16);
  const ImVec2 b = cursor();
  const float bw = buttonW(*this, c, "Schließen") + c.px(10) + buttonW(*this, c, "Kopieren");
  moveTo(b.x + w - bw, b.y);
  const float x1 = button(c, r.done, "Schließen", false, true).x;
  moveTo(b.x + w - bw + x1 + c.px(10), b.y);
  button(c, r.copy, "Kopieren", true, true);
}

void App::chooseDirTask() {
  startTask([this](base::Context) {
    auto dir = pick::Folder("Ordner für empfangene Dateien");
    if (!dir || dir->empty()) return;
    store->Update([&](config::Settings& s) { s.SaveDir = *dir; });
    invalidate();
  });
}

void App::settings(const Ctx& c) {
  const config::Settings s = store->Get();
  auto change = [&](const std::function<void(config::Settings&)>& fn) {
    store->Update(fn);
    nameChanged();
  };
  auto cut64 = [](const std::string& n) {
    std::u32string cps = base::decodeUtf8(n);
    if (cps.size() > 64) cps.resize(64);
    return base::encodeUtf8(cps);
  };
  if (closeSettings.Clicked()) {
    const std::string n = base::trimSpace(nameEdit.text);
    if (!n.empty() && n != s.Name) change([&](config::Settings& st) { st.Name = cut64(n); });
    showSettings = false;
  }
  if (nameEdit.submits > 0) {
    nameEdit.submits = 0;
    const std::string n = base::trimSpace(nameEdit.text);
    if (!n.empty()) {
      change([&](config::Settings& st) { st.Name = cut64(n); });
      setStatus("Gerätename gespeichert.");
    }
  }
  if (hidden != s.Hidden) change([&](config::Settings& st) { st.Hidden = hidden; });
  if (autoUpd != s.AutoUpdate) change([&](config::Settings& st) { st.AutoUpdate = autoUpd; });
  if (chooseDir.Clicked()) chooseDirTask();
  if (openDir.Clicked()) {
    std::error_code ec;
    std::filesystem::create_directories(s.SaveDir, ec);
    pick::Open(s.SaveDir);
  }
  if (sendTo.Clicked()) {
    auto res = integrate();
    setStatus(res ? *res : "Nicht möglich: " + res.error().text());
  }
  for (auto& [fp, cl] : untrust)
    if (cl.Clicked()) {
      const std::string f = fp;
      change([&](config::Settings& st) { st.Trusted.erase(f); });
    }
  for (const auto& [fp, name] : s.Trusted) untrust.try_emplace(fp);

  const float room = std::max(c.px(100), availHeight());
  const float listH = settingsH_ > 0 ? std::min(room, settingsH_) : room;
  scrollList("##settingsList", ImVec2(availWidth(), listH), [&](float lw) {
    const float w = lw - ImGui::GetStyle().ScrollbarSize;
    const ImVec2 o = cursor();
    draw(c, kicker("Einstellungen"), w);
    vspace(c, 4);
    draw(c, bold(20, "Tarnwick " + std::string(base::build::Version)), w);
    vspace(c, 14);
    draw(c, label(13, "Gerätename (sehen die anderen)", pal.TextDim), w);
    vspace(c, 6);
    pushWidth(w);
    editorBox(c, nameEdit, "Name");
    popWidth();
    vspace(c, 14);
    draw(c, label(13, "Empfangene Dateien speichern in", pal.TextDim), w);
    vspace(c, 6);
    {
      const ImVec2 r = cursor();
      const float bw = buttonW(*this, c, "Öffnen") + c.px(8) + buttonW(*this, c, "Ändern …");
      const Label d = label(13, s.SaveDir, pal.Text);
      const float dw = std::max(0.0f, w - bw - c.px(8));
      const float dh = measure(c, d, dw).y;
      const float rowH = std::max(dh, buttonH(*this, c));
      moveTo(r.x, r.y + (rowH - dh) / 2);
      draw(c, d, dw);
      moveTo(r.x + w - bw, r.y + (rowH - buttonH(*this, c)) / 2);
      const float x1 = button(c, openDir, "Öffnen", false, true).x;
      moveTo(r.x + w - bw + x1 + c.px(8), r.y + (rowH - buttonH(*this, c)) / 2);
      button(c, chooseDir, "Ändern …", false, true);
      moveTo(r.x, r.y + rowH);
    }
    vspace(c, 14);
    moveTo(o.x, cursor().y);
    checkbox(c, hidden, "Unsichtbar (nur vertraute Geräte können senden)");
    // A packaged program is updated by the package manager; the setting stays in the file.
    if (!brand::BuildEdition().Packaged) checkbox(c, autoUpd, "Updates automatisch installieren");
    vspace(c, 14);
    draw(c, label(13, "Vertraute Geräte (senden ohne Nachfrage)", pal.TextDim), w);
    if (s.Trusted.empty()) {
      vspace(c, 4);
      draw(c, label(13, "keine", pal.Text), w);
    }
    for (const auto& [fp, name] : s.Trusted) {
      vspace(c, 4);
      const ImVec2 r = cursor();
      const float ew = linkW(*this, c, "entfernen");
      Label l = label(13, name + " · Code " + core::ShortCode(fp), pal.Text);
      l.maxLines = 1;
      draw(c, l, std::max(0.0f, w - ew - c.px(8)));
      moveTo(r.x + w - ew, r.y);
      link(c, untrust[fp], "entfernen", pal.TextDim);
      moveTo(r.x, r.y + lineH(*this, c, Weight::Regular, 13));
    }
    vspace(c, 16);
    moveTo(o.x, cursor().y);
#ifdef _WIN32
    button(c, sendTo, "Zu „Senden an“ hinzufügen", false, true);
#else
    button(c, sendTo, "Ins Anwendungsmenü eintragen", false, true);
#endif
    vspace(c, 14);
    moveTo(o.x, cursor().y);
    std::string info = "Dein Code: " + shortCode + " · Port " + std::to_string(node->Port) +
                       " (TCP und UDP) · Daten: " + dataDir;
    if (brand::BuildEdition().CompanyActive()) info += " · Firmen-Edition " + brand::BuildEdition().CompanyID;
    draw(c, label(12, info, pal.TextDim), w);
    vspace(c, 18);
    const ImVec2 b = cursor();
    const float fw = buttonW(*this, c, "Fertig");
    moveTo(b.x + w - fw, b.y);
    button(c, closeSettings, "Fertig", true, true);
    const float contentH = ImGui::GetCursorPosY();
    if (std::fabs(contentH - settingsH_) > 0.5f) {
      settingsH_ = contentH;
      c.redrawAt(std::chrono::steady_clock::now());
    }
  });
}

}  // namespace ui
