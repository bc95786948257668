// The send panel: the files chosen, an optional text and the button that offers
// them to the selected devices.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "ui/app.h"
#include "ui/format.h"
#include "ui/layout.h"

namespace ui {

// Widget clicks become actions here. Sending comes last, so a clear or a removal handled in the
// same call already counts for it.
void App::sendPanelClicks(const std::vector<core::Peer>& peers) {
  if (pickFiles.Clicked()) pickTask();
  if (pickFolder.Clicked()) pickFolderTask();
  if (clearFiles.Clicked()) {
    files.clear();
    fileDirs_.clear();
    // Runs after both lists are empty, so it sees neither old files nor old folders.
    filesChanged();
    textEdit.text.clear();
  }
  // Link i belongs to entry i, the pairing fileList draws. The loop ends at the first click, so
  // one call removes at most one entry.
  for (size_t i = 0; i < fileRemove.size(); ++i) {
    if (fileRemove[i]->Clicked()) {
      removeEntry(i);
      break;
    }
  }
  if (sendBtn.Clicked()) send(peers);
}

// Returns the panel's height. The links in fileRemove are topped up to one per entry before
// drawing, because fileList dereferences them by index; they are held by pointer, so growing the
// vector does not move a Clickable.
float App::sendPanel(const std::vector<core::Peer>& peers, const Ctx& c) {
  const std::vector<core::LocalFile>& fs = files;
  while (fileRemove.size() < fileEntries_.size()) fileRemove.push_back(std::make_unique<Clickable>());
  const std::vector<const core::Peer*> to = targets(peers);
  const ImVec2 got = kit.panel(
      c,
      [&] {
        const float w = availWidth();
        kit.draw(c, kit.kicker("Senden"), w);
        vspace(c, 10);
        const ImVec2 o = cursor();
        sendActions(c, fs, w);
        if (!fileEntries_.empty()) {
          vspace(c, 8);
          moveTo(o.x, cursor().y);
          fileList(c, fileEntries_, w);
        }
        vspace(c, 10);
        moveTo(o.x, cursor().y);
        kit.editorBox(c, textEdit, "Text oder Link mitsenden (optional)", 64, 120);
        vspace(c, 12);
        moveTo(o.x, cursor().y);
        const std::string caption = to.empty() ? "Erst ein Gerät wählen"
                                    : to.size() == 1
                                        ? "Senden an " + to[0]->Name
                                        : "Senden an " + plural(static_cast<int64_t>(to.size()), "Gerät", "Geräte");
        // Needs a target and something to send. A chosen folder counts even if the file list is
        // empty; text of spaces alone does not.
        const bool enabled =
            !to.empty() && (!fs.empty() || !fileDirs_.empty() || !base::trimSpace(textEdit.text).empty());
        kit.button(c, sendBtn, caption, true, enabled, w);
      },
      availWidth());
  return got.y;
}

// The row at the cursor with the pick button, what is chosen and the link that
// empties it.
void App::sendActions(const Ctx& c, const std::vector<core::LocalFile>& fs, float w) {
  const ImVec2 o = cursor();
  int64_t total = 0;
  for (const Entry& e : fileEntries_) total += e.Size;  // a folder's sum, not each of 20,000 files
  const float rowH = kit.buttonHeight(c);
  // pw adds up the space the two buttons take: widths of 120 and 100 with a gap of 8 give 228.
  float pw = kit.button(c, pickFiles, "Dateien wählen …", false, true).x + c.px(8);
  moveTo(o.x + pw, o.y);
  pw += kit.button(c, pickFolder, "Ordner wählen …", false, true).x;
  // Untrimmed on purpose of clearing: spaces alone cannot be sent, but they can be emptied.
  const bool showClear = !fileEntries_.empty() || !textEdit.text.empty();
  const float lw = showClear ? kit.linkWidth(c, "Leeren") : 0;
  const std::string summary =
      fileEntries_.empty() ? "Noch keine Dateien"
                           : plural(static_cast<int64_t>(fs.size()), "Datei", "Dateien") + " · " + humanSize(total);
  const float sx = o.x + pw + c.px(12);
  // The summary gets what the buttons, gaps and link leave. At scale 1, w = 500, pw = 228 and lw =
  // 50 give 500 - 228 - 12 - 50 - 8 = 202; a narrow panel gives 0, not a negative width.
  const float sw = std::max(0.0f, w - pw - c.px(12) - lw - (showClear ? c.px(8) : 0));
  const float ty = o.y + (rowH - kit.lineHeight(c, Weight::Regular, 13)) / 2;
  moveTo(sx, ty);
  kit.draw(c, oneLine(kit.label(13, summary, kit.pal.TextDim)), sw);
  if (showClear) {
    moveTo(o.x + w - lw, ty);
    kit.link(c, clearFiles, "Leeren", kit.pal.TextDim);
  }
  moveTo(o.x, o.y + rowH);
}

// The chosen folders and files at the cursor, each with its size and a link that removes it.
void App::fileList(const Ctx& c, const std::vector<Entry>& es, float w) {
  const float rowH = c.px(6) + kit.lineHeight(c, Weight::Regular, 13);
  // Grows with the rows up to the cap, then scrolls: at scale 1 and 23 a row, five rows take 115,
  // six would need 138 and get 130.
  const float listH = std::min(c.px(130), rowH * static_cast<float>(es.size()));
  scrollList("##files", ImVec2(w, listH), [&](float lw) {
    for (size_t i = 0; i < es.size(); ++i) {
      const ImVec2 r = cursor();
      const std::string sz = humanSize(es[i].Size);
      ImFont* f12 = kit.font(c, Weight::Regular, 12);
      const float szw = std::ceil(textSize(f12, f12->FontSize, sz).x);
      const float ew = kit.linkWidth(c, "entfernen");
      // Size and link are set from the right edge and the name gets the rest: 300 - 40 - 10 - 60 -
      // 8 = 182 for a size 40 and a link 60 wide.
      const float nw = std::max(0.0f, lw - szw - c.px(10) - ew - c.px(8));
      const float cy = r.y + c.px(3);
      moveTo(r.x, cy);
      kit.draw(c, oneLine(kit.label(13, es[i].Folder ? folderTitle(es[i]) : es[i].Name, kit.pal.Text)), nw);
      moveTo(r.x + lw - ew - c.px(10) - szw, cy + 1);
      kit.draw(c, kit.label(12, sz, kit.pal.TextDim), szw + 1);
      moveTo(r.x + lw - ew, cy);
      kit.link(c, *fileRemove[i], "entfernen", kit.pal.TextDim);
      moveTo(r.x, r.y + rowH);
      // An item without height at the row's lower edge, so the scrolled content reaches there by
      // an item and not just by a cursor move.
      ImGui::Dummy(ImVec2(lw, 0));
    }
  });
}

}  // namespace ui
