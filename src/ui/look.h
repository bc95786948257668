#pragma once
// The style kit: every screen draws through these helpers so that the brand palette
// gives one consistent look. The kit owns no widget state and never blocks.

#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/theme.h"
#include "ui/fonts.h"

namespace ui {

using Color = brand::Color;

// What a frame's window can do for the frame code; the SDL window and test fakes
// implement it. All calls may come from any task unless noted.
class Window {
 public:
  virtual ~Window() = default;
  // Asks for a new frame as soon as possible.
  virtual void invalidate() = 0;
  // Asks for a new frame for a change made by another task; such frames come at most
  // ten times a second.
  virtual void invalidateSoon() { invalidate(); }
  // Asks for a new frame no later than t.
  virtual void redrawAt(std::chrono::steady_clock::time_point t) = 0;
  // Raises the window above others.
  virtual void raise() = 0;
  // An offer waits for an answer, or a trusted device sent something: when the window
  // is not in front, it asks for the user's attention at once, drawn or not (the
  // taskbar entry blinks, a desktop notification says who and what). target is what
  // the notification's activation shows (see NotifyText).
  virtual void attention(const std::string& summary, const std::string& body, const std::string& target) = 0;
  // UI task only.
  virtual void setClipboard(const std::string& text) = 0;
};

// The per-frame layout context.
struct Ctx {
  float density = 1;      // px per dp (and per sp)
  int64_t nowMs = 0;      // frame time stamp, ms since the Unix epoch
  bool disabled = false;  // a disabled context takes no input and drops window requests
  Window* win = nullptr;

  float px(float dp) const;  // rounded to whole pixels
  void redrawAt(std::chrono::steady_clock::time_point t) const;
  void clipboard(const std::string& text) const;
};

// A clickable area's state, owned by the caller. Clicks are counted by the layout
// and taken by the event handling at the start of the next frame.
struct Clickable {
  int clicks = 0;
  bool hovered = false;
  ImVec2 min{0, 0}, max{0, 0};  // where it was laid out last
  std::string label;            // its text, for finding it in tests
  ImGuiID id = 0;               // the toolkit's id, for keyboard focus

  bool Clicked() {
    if (clicks == 0) return false;
    --clicks;
    return true;
  }
};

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

// A label style: what to draw; the caller lays it out with draw().
struct Label {
  float sizeSp = 14;
  std::string text;
  Color color;
  Weight weight = Weight::Regular;
  int maxLines = 0;  // 0: no limit
  bool centred = false;
};

// The label cut to one line with a trailing "…" when it does not fit.
inline Label oneLine(Label l) {
  l.maxLines = 1;
  return l;
}

// One button of a row laid out by look::buttonRow.
struct RowButton {
  Clickable* cl;
  std::string text;
  bool primary = false;
};

class look {
 public:
  brand::Palette pal;
  Fonts fonts;

  // Applies the palette to the toolkit's own style (backgrounds, text, accents).
  void applyStyle(float density) const;

  Color onAccent() const;
  ImVec2 card(const Ctx& c, Color fill, Color border, float padDp, const std::function<void()>& content, float minW = 0,
              float fixedH = 0) const;
  ImVec2 panel(const Ctx& c, const std::function<void()>& content, float minW = 0, float fixedH = 0) const;
  Label label(float sizeSp, std::string text, Color color) const;
  Label bold(float sizeSp, std::string text) const;
  Label kicker(std::string_view text) const;
  // Draws a label at the cursor within width (0: the available width); gives its size.
  ImVec2 draw(const Ctx& c, const Label& l, float width = 0) const;
  ImVec2 measure(const Ctx& c, const Label& l, float width) const;
  ImVec2 button(const Ctx& c, Clickable& cl, const std::string& text, bool primary, bool enabled, float minW = 0) const;
  ImVec2 link(const Ctx& c, Clickable& cl, const std::string& text, Color color) const;
  ImVec2 editorBox(const Ctx& c, Editor& ed, const std::string& hint, float minHDp = 0, float maxHDp = 0) const;
  // A box that a click, or Enter and Space while it has the focus, ticks or clears:
  // value changes when the click is taken, as the control is laid out again.
  ImVec2 checkbox(const Ctx& c, Clickable& cl, bool& value, const std::string& text) const;
  ImVec2 progress(const Ctx& c, float fraction) const;
  // Buttons side by side, gapDp apart, the last one ending at right; y is their top.
  void buttonRow(const Ctx& c, const std::vector<RowButton>& row, float gapDp, float right, float y) const;
  ImVec2 avatar(const Ctx& c, std::string_view name, float diameterDp) const;
  ImVec2 logo(const Ctx& c, float sideDp) const;
  ImVec2 spinner(const Ctx& c, float sideDp) const;

  ImFont* font(const Ctx& c, Weight w, float sizeSp) const;
  // The sizes screens need before they lay things out.
  float lineHeight(const Ctx& c, Weight w, float sizeSp) const;
  float buttonWidth(const Ctx& c, const std::string& text) const;
  float buttonHeight(const Ctx& c) const;
  float buttonRowWidth(const Ctx& c, const std::vector<RowButton>& row, float gapDp) const;
  float linkWidth(const Ctx& c, const std::string& text) const;
};

// The cursor in screen coordinates, and moving it there.
inline ImVec2 cursor() { return ImGui::GetCursorScreenPos(); }
inline void moveTo(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }
// A scrolling list of the given size at the cursor; fn lays out its items.
void scrollList(const char* id, ImVec2 size, const std::function<void(float width)>& fn);
// An invisible area of size at the cursor that counts clicks into cl while enabled;
// gives whether it was pressed. Every control that takes clicks is one, so each takes
// part in the keyboard's focus order the same way.
bool clickArea(Clickable& cl, ImVec2 size, bool enabled, const std::string& label);
// The keyboard's place: a ring just inside cl's area when it has the focus, drawn after
// the control so that neither the control nor a list's edge hides it.
void focusRing(const Clickable& cl, float radius);

// Paints a rounded rectangle at the cursor; takes no space.
void rect(ImVec2 size, float radius, Color color);
void rectAt(ImVec2 min, ImVec2 max, float radius, Color color);
void vspace(const Ctx& c, float dp);
void hspace(const Ctx& c, float dp);

ImU32 col(Color c);
ImVec4 v4(Color c);
Color withAlpha(Color c, uint8_t a);
inline constexpr Color White{255, 255, 255, 255};

// The size of text in one font; every measurement of the kit and the screens goes
// through here. With maxWidth it stops before the glyph that would reach it and, if
// asked, tells where (rest).
ImVec2 textSize(ImFont* f, float sizePx, std::string_view text, float maxWidth = FLT_MAX, const char** rest = nullptr);
// The first line of text, cut to fit width with a trailing "…" when anything is left
// out. Only a bounded prefix is ever looked at, so the cost does not depend on the
// text's length.
std::string ellipsize(ImFont* f, float sizePx, std::string_view text, float width);

}  // namespace ui
