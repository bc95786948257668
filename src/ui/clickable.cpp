#include "ui/clickable.h"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/layout.h"

namespace ui {

bool clickArea(Clickable& cl, ImVec2 size, bool enabled, const std::string& label) {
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
    const ImGuiID id = cl.id = ImGui::GetItemID();
    noteFocusable(id, &cl, nullptr);
    // The keyboard's place is visible: a ring just outside the control.
    if (id == focusedId())
      ImGui::GetWindowDrawList()->AddRect(ImVec2(cl.min.x - 3, cl.min.y - 3), ImVec2(cl.max.x + 3, cl.max.y + 3),
                                          ImGui::GetColorU32(ImGuiCol_NavHighlight), 6, 0, 2);
  }
  if (cl.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (pressed && enabled) {
    ++cl.clicks;
    noteTarget(&cl);
  }
  noteLaidOut(&cl);
  return pressed;
}

}  // namespace ui
