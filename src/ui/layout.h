#pragma once
// Layout bookkeeping for one frame: the width (and height) the current container
// offers its children, and the clickables laid out, so tests can find them by text.

#include <imgui.h>

#include <string>
#include <vector>

namespace ui {

struct Clickable;

// The width children may take: the innermost pushed one, else the window's.
float availWidth();
void pushWidth(float w);
void popWidth();
// The height a fixed-height container offers; 0 when none is pushed.
float availHeight();
void pushHeight(float h);
void popHeight();

// Called by the kit: a clickable was laid out / clicked in this frame.
void noteLaidOut(Clickable* c);
void noteTarget(Clickable* c);
// True once after a frame in which something was clicked.
bool takeClicked();
// Starts a frame's list of laid-out clickables.
void resetLaidOut();
// The clickables laid out in the last frame, in order.
const std::vector<Clickable*>& laidOut();

// Keyboard focus: the controls that take it, in the order of the last frame.
// Tab and Shift+Tab move it, Enter and Space press a focused button.
struct Editor;
void noteFocusable(ImGuiID id, Clickable* cl, Editor* ed);
// The controls of the last frame in focus order, with where each was laid out.
struct FocusStop {
  ImGuiID id;
  const Clickable* cl;  // one of the two
  const Editor* ed;
};
std::vector<FocusStop> focusStops();
// The focused control's id; 0 when none.
ImGuiID focusedId();
// Moves the focus one step (+1 Tab, -1 Shift+Tab) through last frame's order,
// starting from the control that has it or the text field being typed in.
void moveFocus(int step, ImGuiID active);
// Puts the focus on a control laid out in this frame (a dialog's default button, a
// revealed row); like Tab, it brings the control into view.
void setFocus(ImGuiID id);
// Called by the kit right after a control's item: scrolls every list around it so
// that it shows, once after the focus came to it.
void keepInView(ImGuiID id);
// The editor the focus moved to, once: it takes the keyboard in this frame.
bool takeEditorFocus(Editor* ed);
// Presses the focused button (Enter or Space); false when the focus is on none.
bool pressFocused();

// Text measured by the kit since the frame began: counted so tests can see that
// a label's cost does not grow with the length of what a peer sent.
struct Measured {
  long calls = 0;
  long bytes = 0;
};
void noteMeasured(size_t bytes);
Measured measured();

// Tests: when recording, every label's full text is kept for the frame.
void recordTexts(bool on);
void noteText(const std::string& text);
const std::vector<std::string>& drawnTexts();

}  // namespace ui
