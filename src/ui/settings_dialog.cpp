// The settings dialog: the device's name, where received files go, visibility and
// updates, start at login, the trusted devices, the menu entry and what others need to know.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/buildinfo.h"
#include "base/path.h"
#include "base/utf8.h"
#include "brand/edition.h"
#include "core/identity.h"
#include "pick/pick.h"
#include "ui/app.h"
#include "ui/autostart.h"
#include "ui/format.h"
#include "ui/integrate.h"
#include "ui/layout.h"

namespace ui {

namespace {

// A device name keeps at most 64 code points.
std::string cut64(const std::string& n) {
  std::u32string cps = base::decodeUtf8(n);
  if (cps.size() > 64) cps.resize(64);
  return base::encodeUtf8(cps);
}

}  // namespace

void App::changeSettings(const std::function<void(config::Settings&)>& fn) {
  store->Update(fn);
  nameChanged();
}

void App::chooseDirTask() {
  // Like the file picker: the dialog cannot be cancelled, so the task is not joined
  // and reaches the object only while the gate is open.
  std::thread([gate = gate_] {
    auto dir = pick::Folder("Ordner für empfangene Dateien");
    std::lock_guard lk(gate->m);
    if (gate->app == nullptr || !dir || dir->empty()) return;
    gate->app->store->Update([&](config::Settings& s) { s.SaveDir = *dir; });
    gate->app->invalidate();
  }).detach();
}

// The dialog's clicks and edits of the last frame, against the settings s.
void App::settingsClicks(const config::Settings& s) {
  if (closeSettings.Clicked()) {
    const std::string n = base::trimSpace(nameEdit.text);
    if (!n.empty() && n != s.Name) changeSettings([&](config::Settings& st) { st.Name = cut64(n); });
    showSettings = false;
    settingsNote.clear();
  }
  if (nameEdit.submits > 0) {
    nameEdit.submits = 0;
    const std::string n = base::trimSpace(nameEdit.text);
    if (!n.empty()) {
      changeSettings([&](config::Settings& st) { st.Name = cut64(n); });
      setStatus("Gerätename gespeichert.");
      settingsNote = "Gerätename gespeichert.";
    }
  }
  if (hidden != s.Hidden) changeSettings([&](config::Settings& st) { st.Hidden = hidden; });
  if (autoUpd != s.AutoUpdate) changeSettings([&](config::Settings& st) { st.AutoUpdate = autoUpd; });
  if (atLogin != atLoginSet) {
    // The entry is the setting: it is read back, so a failed write shows as no tick.
    if (auto st = setAutostart(atLogin); !st) {
      settingsNote = "Nicht möglich: " + st.error().text();
      setStatus(settingsNote);
    }
    atLogin = atLoginSet = autostartOn();
  }
  if (chooseDir.Clicked()) chooseDirTask();
  if (openDir.Clicked()) {
    std::error_code ec;
    std::filesystem::create_directories(base::fsPath(s.SaveDir), ec);
    pick::Open(s.SaveDir);
  }
  if (sendTo.Clicked()) {
    auto res = integrate();
    settingsNote = res ? *res : "Nicht möglich: " + res.error().text();
    setStatus(settingsNote);
  }
  for (auto& [fp, cl] : untrust)
    if (cl.Clicked()) {
      const std::string f = fp;
      changeSettings([&](config::Settings& st) { st.Trusted.erase(f); });
    }
  for (const auto& [fp, name] : s.Trusted) untrust.try_emplace(fp);
  if (clearKept.Clicked()) {
    const size_t n = node->ClearKept();
    settingsNote = plural(static_cast<int64_t>(n), "angefangene Datei", "angefangene Dateien") + " gelöscht.";
  }
}

void App::settings(const Ctx& c) {
  // One snapshot for the whole frame: a change made by a click shows from the next one.
  const config::Settings s = store->Get();
  settingsClicks(s);
  const float room = std::max(c.px(100), availHeight());
  const float listH = settingsH_ > 0 ? std::min(room, settingsH_) : room;
  scrollList("##settingsList", ImVec2(availWidth(), listH), [&](float lw) {
    settingsList(c, s, lw - ImGui::GetStyle().ScrollbarSize);
    const float contentH = ImGui::GetCursorPosY();
    if (std::fabs(contentH - settingsH_) > 0.5f) {
      settingsH_ = contentH;
      c.redrawAt(std::chrono::steady_clock::now());
    }
  });
}

void App::settingsList(const Ctx& c, const config::Settings& s, float w) {
  const ImVec2 o = cursor();
  kit.draw(c, kit.kicker("Einstellungen"), w);
  vspace(c, 4);
  kit.draw(c, kit.bold(20, "Tarnwick " + std::string(base::build::Version)), w);
  vspace(c, 14);
  kit.draw(c, kit.label(13, "Gerätename (sehen die anderen)", kit.pal.TextDim), w);
  vspace(c, 6);
  pushWidth(w);
  kit.editorBox(c, nameEdit, "Name");
  popWidth();
  vspace(c, 14);
  kit.draw(c, kit.label(13, "Empfangene Dateien speichern in", kit.pal.TextDim), w);
  vspace(c, 6);
  saveDirRow(c, s, w);
  vspace(c, 14);
  moveTo(o.x, cursor().y);
  kit.checkbox(c, hiddenBox, hidden, "Unsichtbar (nur vertraute Geräte können senden)");
  // A packaged program is updated by the package manager; the setting stays in the file.
  if (!edition.Packaged) kit.checkbox(c, autoUpdBox, autoUpd, "Updates automatisch installieren");
  kit.checkbox(c, atLoginBox, atLogin, "Beim Anmelden starten");
  vspace(c, 14);
  kit.draw(c, kit.label(13, "Vertraute Geräte (senden ohne Nachfrage)", kit.pal.TextDim), w);
  trustedList(c, s, w);
  vspace(c, 14);
  kit.draw(c, kit.label(13, "Angefangene Empfänge (zum Fortsetzen, einen Tag lang)", kit.pal.TextDim), w);
  keptRow(c, w);
  vspace(c, 16);
  moveTo(o.x, cursor().y);
  // The package brings its own menu entry; a per-user one would outlive its removal.
  if (!edition.Packaged) {
    kit.button(c, sendTo, integrateAction(), false, true);
    vspace(c, 14);
  }
  moveTo(o.x, cursor().y);
  aboutLine(c, w);
  vspace(c, 18);
  const ImVec2 b = cursor();
  const std::vector<RowButton> row = {{&closeSettings, "Fertig", true}};
  if (!settingsNote.empty()) {
    // In the dialog: the status line lies under its backdrop, where nobody reads it.
    const float nw = std::max(0.0f, w - kit.buttonRowWidth(c, row, 0) - c.px(12));
    const Label note = kit.label(13, settingsNote, kit.pal.Accent);
    const float nh = kit.measure(c, note, nw).y;
    moveTo(b.x, b.y + std::max(0.0f, (kit.buttonHeight(c) - nh) / 2));
    kit.draw(c, note, nw);
  }
  kit.buttonRow(c, row, 0, b.x + w, b.y);
}

// The folder for received files at the cursor, with "Öffnen" and "Ändern …" beside it.
void App::saveDirRow(const Ctx& c, const config::Settings& s, float w) {
  const ImVec2 r = cursor();
  const std::vector<RowButton> row = {{&openDir, "Öffnen"}, {&chooseDir, "Ändern …"}};
  const Label d = kit.label(13, s.SaveDir, kit.pal.Text);
  const float dw = std::max(0.0f, w - kit.buttonRowWidth(c, row, 8) - c.px(8));
  const float dh = kit.measure(c, d, dw).y;
  const float rowH = std::max(dh, kit.buttonHeight(c));
  moveTo(r.x, r.y + (rowH - dh) / 2);
  kit.draw(c, d, dw);
  kit.buttonRow(c, row, 8, r.x + w, r.y + (rowH - kit.buttonHeight(c)) / 2);
  moveTo(r.x, r.y + rowH);
}

// The trusted devices at the cursor, each with a link that removes it, or "keine".
void App::trustedList(const Ctx& c, const config::Settings& s, float w) {
  if (s.Trusted.empty()) {
    vspace(c, 4);
    kit.draw(c, kit.label(13, "keine", kit.pal.Text), w);
  }
  for (const auto& [fp, name] : s.Trusted) {
    vspace(c, 4);
    const ImVec2 r = cursor();
    const float ew = kit.linkWidth(c, "entfernen");
    kit.draw(c, oneLine(kit.label(13, name + " · Code " + core::ShortCode(fp), kit.pal.Text)),
             std::max(0.0f, w - ew - c.px(8)));
    moveTo(r.x + w - ew, r.y);
    kit.link(c, untrust[fp], "entfernen", kit.pal.TextDim);
    moveTo(r.x, r.y + kit.lineHeight(c, Weight::Regular, 13));
  }
}

// The part files kept for resuming at the cursor: how many and how large, and a link that
// removes them, or "keine".
void App::keptRow(const Ctx& c, float w) {
  vspace(c, 4);
  const std::vector<core::KeptPart> kept = node->Kept();
  if (kept.empty()) {
    kit.draw(c, kit.label(13, "keine", kit.pal.Text), w);
    return;
  }
  int64_t bytes = 0;
  for (const auto& k : kept) bytes += k.Bytes;
  const ImVec2 r = cursor();
  const float ew = kit.linkWidth(c, "löschen");
  const std::string what = plural(static_cast<int64_t>(kept.size()), "Datei", "Dateien") + " · " + humanSize(bytes);
  kit.draw(c, oneLine(kit.label(13, what, kit.pal.Text)), std::max(0.0f, w - ew - c.px(8)));
  moveTo(r.x + w - ew, r.y);
  kit.link(c, clearKept, "löschen", kit.pal.TextDim);
  moveTo(r.x, r.y + kit.lineHeight(c, Weight::Regular, 13));
}

// The device's code, port and data folder (and the company edition) at the cursor.
void App::aboutLine(const Ctx& c, float w) {
  std::string info =
      "Dein Code: " + shortCode + " · Port " + std::to_string(node->Port) + " (TCP und UDP) · Daten: " + dataDir;
  if (brand::BuildEdition().CompanyActive()) info += " · Firmen-Edition " + brand::BuildEdition().CompanyID;
  kit.draw(c, kit.label(12, info, kit.pal.TextDim), w);
}

}  // namespace ui
