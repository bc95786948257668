#pragma once
// A clickable area: its state, owned by the caller, and the invisible control that
// counts clicks into it.

#include <imgui.h>

#include <string>

namespace ui {

// Clicks are counted by the layout and taken by the event handling at the start of
// the next frame.
struct Clickable {
  int clicks = 0;
  bool hovered = false;
  ImVec2 min{0, 0}, max{0, 0};  // where it was laid out last
  std::string label;            // its text, for finding it in tests
  ImGuiID id = 0;               // the toolkit's id, for keyboard focus
  bool ctrl = false;            // Ctrl was held at the last click or key press

  bool Clicked() {
    if (clicks == 0) return false;
    --clicks;
    return true;
  }
};

// An invisible area of size at the cursor that counts clicks into cl while enabled;
// gives whether it was pressed. Every control that takes clicks is one, so each takes
// part in the keyboard's focus order the same way.
bool clickArea(Clickable& cl, ImVec2 size, bool enabled, const std::string& label);
// The keyboard's place: a ring just inside cl's area when it has the focus, drawn after
// the control so that neither the control nor a list's edge hides it.
void focusRing(const Clickable& cl, float radius);

}  // namespace ui
