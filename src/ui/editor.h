#pragma once
// A text field's state, owned by the caller, and the wrapping of a multi-line one.

#include <imgui.h>

#include <string>

namespace ui {

struct Editor {
  std::string text;
  bool singleLine = true;
  bool submitOnEnter = false;
  int submits = 0;  // Enter presses not yet read
  ImVec2 min{0, 0}, max{0, 0};
  // A multi-line field shows text with some spaces turned into line breaks, so
  // long lines wrap; both have the same length, so positions match.
  std::string shown;
};

// text with the spaces at which its lines must wrap to fit width turned into '\n'.
std::string wrapAtSpaces(ImFont* f, float sizePx, const std::string& text, float width);
// The text an edit of the shown (wrapped) form gives: the edited part taken as typed,
// the rest from the text before the edit.
std::string unwrapEdit(const std::string& text, const std::string& shownBefore, const std::string& edited);

}  // namespace ui
