#pragma once
// The style kit: every screen draws through these helpers so that the brand palette
// gives one consistent look. The kit owns no widget state and never blocks.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/theme.h"
#include "ui/clickable.h"
#include "ui/ctx.h"
#include "ui/editor.h"
#include "ui/fonts.h"
#include "ui/label.h"
#include "ui/textsize.h"

namespace ui {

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

// Paints a rounded rectangle at the cursor; takes no space.
void rect(ImVec2 size, float radius, Color color);
void rectAt(ImVec2 min, ImVec2 max, float radius, Color color);
void vspace(const Ctx& c, float dp);
void hspace(const Ctx& c, float dp);

ImU32 col(Color c);
ImVec4 v4(Color c);
Color withAlpha(Color c, uint8_t a);
inline constexpr Color White{255, 255, 255, 255};

}  // namespace ui
