/*
 * Lays out invisible toolkit buttons and records their rectangle, id and clicks in the caller's
 * Clickable, where event handling takes the clicks in the next frame. focusRing relies on the
 * rectangle and id that clickArea recorded, so it comes after it.
 */
#include "ui/clickable.h"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/layout.h"

namespace ui {

bool clickArea(Clickable& cl, ImVec2 size, bool enabled, const std::string& label) {
  // The object's address makes the id unique although every button is named "c". A Clickable that
  // moved in memory would become a different control and lose its focus.
  ImGui::PushID(&cl);
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::InvisibleButton("c", ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
  cl.hovered = enabled && ImGui::IsItemHovered();
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopID();
  cl.min = ImGui::GetItemRectMin();
  cl.max = ImGui::GetItemRectMax();
  cl.label = label;
  if (enabled) {
    cl.id = ImGui::GetItemID();
    noteFocusable(cl.id, &cl, nullptr);
    keepInView(cl.id);
  } else {
    // Id 0 also keeps focusRing from drawing around a disabled control.
    cl.id = 0;
  }
  if (cl.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (pressed && enabled) {
    ++cl.clicks;
    cl.ctrl = ImGui::GetIO().KeyCtrl;
    noteTarget(&cl);
  }
  noteLaidOut(&cl);
  return pressed;
}

void focusRing(const Clickable& cl, float radius) {
  if (cl.id == 0 || cl.id != focusedId()) return;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(cl.min.x + 1, cl.min.y + 1), ImVec2(cl.max.x - 1, cl.max.y - 1),
                                      ImGui::GetColorU32(ImGuiCol_NavHighlight), radius, 0, 2);
}

}  // namespace ui
