/*
 * Holds the bookkeeping of one UI frame in thread-local state: stacks of offered sizes, the
 * clickables and focusable controls laid out, and the texts drawn and measured. resetLaidOut
 * starts a frame by turning the focusables gathered so far into lastFocusables and emptying the
 * other lists. While the frame is built, controls add themselves through the note functions. Focus
 * moves and key presses search lastFocusables, because the current list is still filling.
 */
#include "ui/layout.h"

#include <imgui_internal.h>

#include "ui/look.h"

namespace ui {

namespace {
// Frame code runs on the UI task only; tests run their frames on their own thread.
thread_local std::vector<float> widths;
thread_local std::vector<float> heights;
thread_local std::vector<Clickable*> laid;
thread_local bool clicked = false;
thread_local bool recording = false;
thread_local std::vector<std::string> texts;
thread_local Measured counted;
struct Focusable {
  ImGuiID id;
  Clickable* cl;
  Editor* ed;
};
// Raw pointers: a control noted in one frame can still be pressed or focused during the next, so
// it has to live that long.
thread_local std::vector<Focusable> focusables, lastFocusables;
thread_local ImGuiID focus = 0;
thread_local Editor* editorToFocus = nullptr;
thread_local bool focusToShow = false;  // the focus moved and its control may lie outside a list's view
}  // namespace

std::vector<FocusStop> focusStops() {
  std::vector<FocusStop> out;
  for (const Focusable& f : lastFocusables) out.push_back({f.id, f.cl, f.ed});
  return out;
}

void setFocus(ImGuiID id) {
  focus = id;
  focusToShow = true;
  editorToFocus = nullptr;
  if (ImGui::GetCurrentContext() != nullptr) ImGui::ClearActiveID();
}

// The flag drops at the first match, so later frames leave the user's own scrolling alone.
void keepInView(ImGuiID id) {
  if (!focusToShow || id == 0 || id != focus) return;
  focusToShow = false;
  ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
}

void noteFocusable(ImGuiID id, Clickable* cl, Editor* ed) { focusables.push_back({id, cl, ed}); }
ImGuiID focusedId() { return focus; }

void moveFocus(int step, ImGuiID active) {
  const auto& list = lastFocusables;
  if (list.empty()) return;
  const ImGuiID from = active != 0 ? active : focus;
  int at = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == from) at = static_cast<int>(i);
  const int n = static_cast<int>(list.size());
  // An unlisted start enters at the first control going forward and at the last going back. Adding
  // n before the second % wraps negatives: with n = 3, at = 0 and step = -1 the result is 2.
  const int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
  focus = list[next].id;
  focusToShow = true;
  editorToFocus = list[next].ed;
  // A button takes the focus from the text field being typed in.
  if (list[next].ed == nullptr && ImGui::GetCurrentContext() != nullptr) ImGui::ClearActiveID();
}

bool takeEditorFocus(Editor* ed) {
  if (ed == nullptr || ed != editorToFocus) return false;
  editorToFocus = nullptr;
  return true;
}

bool pressFocused() {
  for (const Focusable& f : lastFocusables)
    if (f.id == focus && f.cl != nullptr) {
      // Counted like a mouse click and passed to noteTarget, so takeClicked reports a keyboard
      // press too.
      ++f.cl->clicks;
      f.cl->ctrl = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().KeyCtrl;
      noteTarget(f.cl);
      return true;
    }
  return false;
}

float availWidth() { return widths.empty() ? ImGui::GetContentRegionAvail().x : widths.back(); }
void pushWidth(float w) { widths.push_back(w); }
void popWidth() {
  if (!widths.empty()) widths.pop_back();
}
float availHeight() { return heights.empty() ? 0 : heights.back(); }
void pushHeight(float h) { heights.push_back(h); }
void popHeight() {
  if (!heights.empty()) heights.pop_back();
}

void noteLaidOut(Clickable* c) { laid.push_back(c); }
void noteTarget(Clickable*) { clicked = true; }
bool takeClicked() {
  const bool c = clicked;
  clicked = false;
  return c;
}
void recordTexts(bool on) { recording = on; }
void noteText(const std::string& text) {
  if (recording) texts.push_back(text);
}
const std::vector<std::string>& drawnTexts() { return texts; }
void noteMeasured(size_t bytes) {
  ++counted.calls;
  counted.bytes += static_cast<long>(bytes);
}
Measured measured() { return counted; }

// The focus, a pending click and the recording switch survive the reset. Clearing the size stacks
// keeps an unmatched push from reaching the next frame.
void resetLaidOut() {
  lastFocusables.swap(focusables);
  focusables.clear();
  laid.clear();
  texts.clear();
  counted = {};
  widths.clear();
  heights.clear();
}
const std::vector<Clickable*>& laidOut() { return laid; }

}  // namespace ui
