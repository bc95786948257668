// Files dropped on the window join the send list as if picked; while files are dragged
// over it or a drop is under way, the window shows where they go.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/app.h"
#include "ui/layout.h"

namespace ui {

void App::dropBegin() {
  dropping = true;
  dropped.clear();
}

void App::dropFile(std::string path) {
  dropped.push_back(std::move(path));
  // A drop without its start (some platforms send none): take it as one of its own.
  if (!dropping) dropComplete();
}

bool App::dragHover(bool over) { return std::exchange(dragging, over) != over; }

void App::dropComplete() {
  dropping = false;
  dragging = false;
  std::vector<std::string> paths;
  paths.swap(dropped);
  // Folders join with their tree; special files are skipped with the picker's message.
  if (!paths.empty()) addFiles(paths);
}

void App::dropHint(const Ctx& c) {
  if (!dropping && !dragging) return;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const float inset = c.px(10);
  dl->AddRectFilled(ImVec2(0, 0), size, col(withAlpha(kit.pal.Bg, 200)));
  dl->AddRect(ImVec2(inset, inset), ImVec2(size.x - inset, size.y - inset), col(kit.pal.Accent), c.px(14), 0, c.px(3));
  const std::string text = "Zum Senden hier ablegen";
  noteText(text);
  ImFont* f = kit.font(c, Weight::Bold, 20);
  const ImVec2 ts = textSize(f, f->FontSize, text);
  drawText(dl, f, f->FontSize, ImVec2(std::floor((size.x - ts.x) / 2), std::floor((size.y - ts.y) / 2)),
           col(kit.pal.Text), text);
}

}  // namespace ui
