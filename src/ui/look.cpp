/*
 * Draws the kit's labels, cards and controls into the ImGui window's draw list, in the palette's
 * colours. A drawing method typically takes the cursor's screen position, measures its text,
 * paints at absolute coordinates and gives the toolkit an item of its full size, through
 * ImGui::Dummy or clickArea, so that the layout moves on. card and scrollList push the width their
 * content may take, which nested calls read back through availWidth. Click and hover state stays
 * in the caller's Clickable. The size helpers repeat the controls' fonts and paddings, so both
 * must change together.
 */
#include "ui/look.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/utf8.h"
#include "ui/layout.h"
#include "ui/shapes.h"

namespace ui {

ImU32 col(Color c) { return IM_COL32(c.R, c.G, c.B, c.A); }

Color withAlpha(Color c, uint8_t a) {
  c.A = a;
  return c;
}

// Puts the corners in order and lifts a negative radius to 0, so callers can inset by a pixel
// unchecked. A box 1 px wide at x = 10 gives an inner min of 11 and max of 10, which are swapped.
void rectAt(ImVec2 min, ImVec2 max, float radius, Color color) {
  if (max.x < min.x) std::swap(min.x, max.x);
  if (max.y < min.y) std::swap(min.y, max.y);
  ImGui::GetWindowDrawList()->AddRectFilled(min, max, col(color), std::max(0.0f, radius));
}

void rect(ImVec2 size, float radius, Color color) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  rectAt(p, ImVec2(p.x + size.x, p.y + size.y), radius, color);
}

void vspace(const Ctx& c, float dp) { ImGui::Dummy(ImVec2(0, c.px(dp))); }
void hspace(const Ctx& c, float dp) { ImGui::Dummy(ImVec2(c.px(dp), 0)); }

// Asks for whole pixel sizes: 14 sp at density 1.25 is 17.5 and becomes 18. Callers then measure
// with the font's own FontSize, not with the requested size.
ImFont* look::font(const Ctx& c, Weight w, float sizeSp) const { return fonts.get(w, std::round(sizeSp * c.density)); }

// --- colours and style ---

Color look::onAccent() const {
  // A weighted brightness from 0 to 1, in which green counts most. Pure yellow gives about 0.93
  // and takes the background colour as text; pure blue gives 0.07 and takes white.
  const Color a = pal.Accent;
  const float l =
      (0.2126f * static_cast<float>(a.R) + 0.7152f * static_cast<float>(a.G) + 0.0722f * static_cast<float>(a.B)) /
      255.0f;
  return l > 0.55f ? pal.Bg : White;
}

ImVec4 v4(Color c) { return ImGui::ColorConvertU32ToFloat4(col(c)); }

void look::applyStyle(float density) const {
  ImGuiStyle& s = ImGui::GetStyle();
  // Starts from the toolkit's defaults, so applying the style again at another density does not
  // build on the earlier values.
  s = ImGuiStyle();
  s.WindowPadding = ImVec2(0, 0);
  s.WindowBorderSize = 0;
  s.WindowRounding = 0;
  // No spacing of the toolkit's own: gaps come from vspace, hspace and explicit positions, so an
  // item takes just the size it reports.
  s.ItemSpacing = ImVec2(0, 0);
  s.ItemInnerSpacing = ImVec2(std::round(8 * density), 0);
  s.FramePadding = ImVec2(0, 0);
  s.FrameBorderSize = 0;
  s.ChildBorderSize = 0;
  s.ScrollbarSize = std::round(8 * density);
  s.ScrollbarRounding = std::round(4 * density);
  s.DisabledAlpha = 1.0f;  // the kit fades disabled controls itself
  ImVec4* cl = s.Colors;
  cl[ImGuiCol_WindowBg] = v4(pal.Bg);
  cl[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  cl[ImGuiCol_PopupBg] = v4(pal.Surface);
  cl[ImGuiCol_Text] = v4(pal.Text);
  cl[ImGuiCol_TextDisabled] = v4(pal.TextDim);
  cl[ImGuiCol_FrameBg] = ImVec4(0, 0, 0, 0);
  cl[ImGuiCol_FrameBgHovered] = ImVec4(0, 0, 0, 0);
  cl[ImGuiCol_FrameBgActive] = ImVec4(0, 0, 0, 0);
  cl[ImGuiCol_TextSelectedBg] = v4(withAlpha(pal.Accent, 96));
  cl[ImGuiCol_CheckMark] = v4(pal.Accent);
  cl[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  cl[ImGuiCol_ScrollbarGrab] = v4(withAlpha(pal.Text, 60));
  cl[ImGuiCol_ScrollbarGrabHovered] = v4(withAlpha(pal.Text, 100));
  cl[ImGuiCol_ScrollbarGrabActive] = v4(withAlpha(pal.Accent, 160));
  cl[ImGuiCol_Button] = v4(pal.Accent);
  cl[ImGuiCol_Border] = v4(pal.Line);
  cl[ImGuiCol_NavHighlight] = v4(pal.Accent);
}

// The content is laid out first, because without a fixed size the card's extent is known only
// afterwards. The splitter lets the background, painted later into channel 0, end up beneath the
// content in channel 1. A positive minW or fixedH is taken as the exact outer size; otherwise
// content of 200 x 50 with 16 px of padding gives 232 x 82.
ImVec2 look::card(const Ctx& c, Color fill, Color border, float padDp, const std::function<void()>& content, float minW,
                  float fixedH) const {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float p = c.px(padDp);
  const float outerW = minW > 0 ? minW : availWidth();
  ImDrawListSplitter split;
  split.Split(dl, 2);
  split.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(pos.x + p, pos.y + p));
  ImGui::BeginGroup();
  pushWidth(std::max(0.0f, outerW - 2 * p));
  // Without a fixed height nothing is pushed, so the content still sees the height offered by a
  // container around the card, or 0.
  if (fixedH > 0) pushHeight(std::max(0.0f, fixedH - 2 * p));
  content();
  if (fixedH > 0) popHeight();
  popWidth();
  ImGui::EndGroup();
  const ImVec2 inner = ImGui::GetItemRectSize();
  const float w = minW > 0 ? minW : inner.x + 2 * p;
  const float h = fixedH > 0 ? fixedH : inner.y + 2 * p;
  split.SetCurrentChannel(dl, 0);
  const float r = c.px(12);
  rectAt(pos, ImVec2(pos.x + w, pos.y + h), r, border);
  // The 1-px border comes from two fills; corners normalised for tiny cards.
  rectAt(ImVec2(pos.x + 1, pos.y + 1), ImVec2(pos.x + w - 1, pos.y + h - 1), r - 1, fill);
  split.Merge(dl);
  // The content has moved the cursor; going back to the corner lets one item cover the whole card,
  // padding included.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(w, h));
  return ImVec2(w, h);
}

ImVec2 look::panel(const Ctx& c, const std::function<void()>& content, float minW, float fixedH) const {
  return card(c, pal.Surface, pal.Line, 16, content, minW, fixedH);
}

Label look::label(float sizeSp, std::string text, Color color) const {
  Label l;
  l.sizeSp = sizeSp;
  l.text = std::move(text);
  l.color = color;
  return l;
}

Label look::bold(float sizeSp, std::string text) const {
  Label l = label(sizeSp, std::move(text), pal.Text);
  l.weight = Weight::Bold;
  return l;
}

Label look::kicker(std::string_view text) const {
  Label l = label(11, base::toUpper(text), pal.Accent);
  l.weight = Weight::SemiBold;
  return l;
}

void scrollList(const char* id, ImVec2 size, const std::function<void(float width)>& fn) {
  // The toolkit's own Tab handling would run inside the list beside the kit's, which
  // moves the focus through every control of the window (App::keys).
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs);
  // Read inside the child, so a visible scrollbar is already taken off. The push keeps items from
  // using the width of the container around the list.
  const float w = ImGui::GetContentRegionAvail().x;
  pushWidth(w);
  fn(w);
  popWidth();
  ImGui::EndChild();
}

// Follows draw's line breaking without painting. For a single line, a width of 0 or less means no
// limit here, whereas draw takes the available width, so pass the real width when the two must
// agree.
ImVec2 look::measure(const Ctx& c, const Label& l, float width) const {
  ImFont* f = font(c, l.weight, l.sizeSp);
  const float px = f->FontSize;
  if (l.maxLines == 1) {
    const std::string s = ellipsize(f, px, l.text, width > 0 ? width : FLT_MAX);
    return textSize(f, px, s);
  }
  std::vector<std::string> lines = wrapLines(f, px, l.text, width, l.maxLines);
  if (l.maxLines > 0 && static_cast<int>(lines.size()) > l.maxLines) lines.resize(l.maxLines);
  float w = 0;
  for (const auto& s : lines) w = std::max(w, textSize(f, px, s).x);
  return ImVec2(w, px * static_cast<float>(lines.size()));
}

ImVec2 look::draw(const Ctx& c, const Label& l, float width) const {
  noteText(l.text);
  if (width <= 0) width = availWidth();
  ImFont* f = font(c, l.weight, l.sizeSp);
  const float px = f->FontSize;
  std::vector<std::string> lines;
  if (l.maxLines == 1) {
    lines.push_back(ellipsize(f, px, l.text, width));
  } else {
    lines = wrapLines(f, px, l.text, width, l.maxLines);
    // More lines than allowed means that text was left over. The last kept line then gets the
    // ellipsis even if it would fit by itself, and is cut again to make room for it.
    if (l.maxLines > 0 && static_cast<int>(lines.size()) > l.maxLines) {
      lines.resize(l.maxLines);
      lines.back() = ellipsize(f, px, lines.back() + " …", width);
    }
  }
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float w = 0;
  float y = pos.y;
  for (const auto& s : lines) {
    const float lw = textSize(f, px, s).x;
    w = std::max(w, lw);
    // Rounded down to keep the offset in whole pixels: a 50 px line in a width of 101 starts 25 px
    // in.
    const float x = l.centred ? pos.x + std::floor((width - lw) / 2) : pos.x;
    drawText(dl, f, px, ImVec2(x, y), col(l.color), s);
    y += px;
  }
  // A centred label takes the full width, as its lines were placed within it; a left-aligned one
  // takes just its longest line.
  const ImVec2 size(l.centred ? width : w, px * static_cast<float>(lines.size()));
  ImGui::Dummy(size);
  return size;
}

// --- controls ---

ImVec2 look::button(const Ctx& c, Clickable& cl, const std::string& text, bool primary, bool enabled,
                    float minW) const {
  // A disabled context takes no input; only a disabled button looks faded.
  const bool input = enabled && !c.disabled;
  ImFont* f = font(c, Weight::SemiBold, 14);
  const float px = f->FontSize;
  const float textW = textSize(f, px, text).x;
  // minW can widen a button but not squeeze it below its text and padding. buttonWidth repeats
  // this sum without minW.
  const float w = std::max(std::ceil(textW) + c.px(28), minW);
  const float h = px + c.px(16);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  clickArea(cl, ImVec2(w, h), input, text);
  Color fill = primary ? pal.Accent : pal.Surface2;
  Color border = primary ? pal.Accent : pal.Line;
  Color fg = primary ? onAccent() : pal.Text;
  if (input && cl.hovered) {
    if (primary)
      fill = brand::Mix(fill, White, 0.12f);
    else
      border = pal.Accent;
  }
  if (!enabled) {
    fill = brand::Mix(fill, pal.Bg, 0.5f);
    fg = brand::Mix(fg, pal.Bg, 0.5f);
  }
  const float r = c.px(9);
  rectAt(pos, ImVec2(pos.x + w, pos.y + h), r, border);
  // Inset by 1 px on each side, so the border colour beneath stays visible as a thin outline; the
  // smaller radius keeps the corners parallel.
  rectAt(ImVec2(pos.x + 1, pos.y + 1), ImVec2(pos.x + w - 1, pos.y + h - 1), r - 1, fill);
  const std::string shown = ellipsize(f, px, text, w - c.px(28));
  const float sw = textSize(f, px, shown).x;
  drawText(ImGui::GetWindowDrawList(), f, px, ImVec2(pos.x + std::floor((w - sw) / 2), pos.y + c.px(8)), col(fg),
           shown);
  // On an accent button the ring takes the text's colour, which is its contrast.
  if (primary && cl.id != 0 && cl.id == focusedId())
    ImGui::GetWindowDrawList()->AddRect(ImVec2(pos.x + 2, pos.y + 2), ImVec2(pos.x + w - 2, pos.y + h - 2), col(fg),
                                        r - 2, 0, 2);
  else
    focusRing(cl, r);
  return ImVec2(w, h);
}

float look::lineHeight(const Ctx& c, Weight w, float sizeSp) const { return font(c, w, sizeSp)->FontSize; }

// Must use the same font and padding as button, or rows placed by buttonRow miss their right edge.
float look::buttonWidth(const Ctx& c, const std::string& text) const {
  ImFont* f = font(c, Weight::SemiBold, 14);
  return std::ceil(textSize(f, f->FontSize, text).x) + c.px(28);
}

float look::buttonHeight(const Ctx& c) const { return lineHeight(c, Weight::SemiBold, 14) + c.px(16); }

float look::buttonRowWidth(const Ctx& c, const std::vector<RowButton>& row, float gapDp) const {
  float w = 0;
  // A gap goes before each button but the first: widths of 80, 100 and 60 with gaps of 8 px give
  // 256, and an empty row gives 0.
  for (size_t i = 0; i < row.size(); ++i) w += (i > 0 ? c.px(gapDp) : 0) + buttonWidth(c, row[i].text);
  return w;
}

void look::buttonRow(const Ctx& c, const std::vector<RowButton>& row, float gapDp, float right, float y) const {
  // Works back from the right edge: a row of 256 px ending at 500 starts at 244. The gap added
  // after the last button moves x but places nothing.
  float x = right - buttonRowWidth(c, row, gapDp);
  for (const RowButton& b : row) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    x += button(c, *b.cl, b.text, b.primary, true).x + c.px(gapDp);
  }
}

float look::linkWidth(const Ctx& c, const std::string& text) const {
  // A hovered link is semi-bold: keep room for the wider form.
  ImFont* f = font(c, Weight::SemiBold, 13);
  return std::ceil(textSize(f, f->FontSize, text).x);
}

ImVec2 look::link(const Ctx& c, Clickable& cl, const std::string& text, Color color) const {
  // Chosen before clickArea runs, from the hover state cl already holds. The returned size changes
  // with the weight, so a caller that needs a steady layout reserves linkWidth.
  ImFont* f = font(c, cl.hovered ? Weight::SemiBold : Weight::Regular, 13);
  const ImVec2 size = textSize(f, f->FontSize, text);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  clickArea(cl, size, !c.disabled, text);
  drawText(ImGui::GetWindowDrawList(), f, f->FontSize, pos, col(color), text);
  if (cl.id != 0 && cl.id == focusedId()) {
    // A link's text fills its area: the ring goes round it, within the list's margin.
    const float m = std::round(2 * c.density);
    ImGui::GetWindowDrawList()->AddRect(ImVec2(pos.x - m, pos.y - 1), ImVec2(pos.x + size.x + m, pos.y + size.y + 1),
                                        ImGui::GetColorU32(ImGuiCol_NavHighlight), 3, 0, 2);
  }
  return size;
}

ImVec2 look::checkbox(const Ctx& c, Clickable& cl, bool& value, const std::string& text) const {
  // Taken before anything is drawn, so the box and its tick already show the new value in this
  // pass.
  if (cl.Clicked()) value = !value;
  ImFont* f = font(c, Weight::Regular, 14);
  const float px = f->FontSize;
  const float box = c.px(18), rowH = c.px(26), gap = c.px(8);
  // The last 4 dp cover the box's 2 dp indent and a little slack. At one pixel per dp, a text of
  // 100 px gives w = 130 and leaves 102 px for the text below; in a narrower container the text is
  // cut instead.
  const float w = std::min(availWidth(), box + gap + std::ceil(textSize(f, px, text).x) + c.px(4));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  clickArea(cl, ImVec2(w, rowH), !c.disabled, text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b0(pos.x + c.px(2), pos.y + std::floor((rowH - box) / 2));
  const ImVec2 b1(b0.x + box, b0.y + box);
  const float r = c.px(5);
  rectAt(b0, b1, r, pal.Accent);
  Color inner = value ? pal.Accent : cl.hovered ? brand::Mix(pal.Bg, pal.Accent, 0.16f) : pal.Bg;
  rectAt(ImVec2(b0.x + 1, b0.y + 1), ImVec2(b1.x - 1, b1.y - 1), r - 1, inner);
  if (value) {
    // The points are fractions of the box, with y growing downwards: left arm, lowest point, right
    // tip. In a box of 18 px the lowest point lies about 7.7 px across and 12.6 px down.
    const ImVec2 tick[3] = {ImVec2(b0.x + box * 0.24f, b0.y + box * 0.52f),
                            ImVec2(b0.x + box * 0.43f, b0.y + box * 0.7f),
                            ImVec2(b0.x + box * 0.77f, b0.y + box * 0.3f)};
    dl->AddPolyline(tick, 3, col(onAccent()), ImDrawFlags_None, std::max(1.5f, c.px(2)));
  }
  const std::string shown = ellipsize(f, px, text, std::max(0.0f, w - box - gap - c.px(2)));
  drawText(dl, f, px, ImVec2(b1.x + gap, pos.y + std::floor((rowH - px) / 2)), col(pal.Text), shown);
  focusRing(cl, c.px(6));
  return ImVec2(w, rowH);
}

ImVec2 look::progress(const Ctx& c, float fraction) const {
  const float h = c.px(6);
  const float w = availWidth();
  const float r = std::floor(h / 2);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  rectAt(pos, ImVec2(pos.x + w, pos.y + h), r, pal.Line);
  // Zero, a negative fraction or NaN leaves the bare track; values above 1 are held at a full bar.
  if (fraction > 0) {
    const float f = std::min(fraction, 1.0f);
    // Cut to whole pixels: a third of 200 px fills 66, and less than one pixel draws nothing.
    const float filled = std::trunc(w * f);
    if (filled > 0) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // Marks where the fill's vertices begin, so the gradient recolours these and not what was
      // drawn before. It keeps their alpha, and with it the smoothed edges.
      const int start = dl->VtxBuffer.Size;
      dl->AddRectFilled(pos, ImVec2(pos.x + filled, pos.y + h), IM_COL32_WHITE, r);
      // The gradient spans the whole track, so half a bar shows half the colour run.
      ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, start, dl->VtxBuffer.Size, pos, ImVec2(pos.x + w, pos.y),
                                                    col(pal.Accent), col(pal.Accent2));
    }
  }
  ImGui::Dummy(ImVec2(w, h));
  return ImVec2(w, h);
}

ImVec2 look::avatar(const Ctx& c, std::string_view name, float diameterDp) const {
  const float s = c.px(diameterDp);
  const int idx = avatarColorIndex(name);
  const Color tint = idx == 0 ? pal.Accent : idx == 1 ? pal.Accent2 : pal.Accent3;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // A radius of half the side turns the square into a disc, faintly tinted behind a letter in the
  // full colour.
  rectAt(pos, ImVec2(pos.x + s, pos.y + s), std::floor(s / 2), withAlpha(tint, 56));
  const std::string letter = avatarLetter(name);
  // Based on the diameter in dp, not on the pixel size s, since font applies the density itself: a
  // 40 dp avatar asks for a letter of 18.
  ImFont* f = font(c, Weight::Bold, 0.45f * diameterDp);
  const ImVec2 ts = textSize(f, f->FontSize, letter);
  drawText(ImGui::GetWindowDrawList(), f, f->FontSize,
           ImVec2(pos.x + std::floor((s - ts.x) / 2), pos.y + std::floor((s - ts.y) / 2)), col(tint), letter);
  ImGui::Dummy(ImVec2(s, s));
  return ImVec2(s, s);
}

ImVec2 look::logo(const Ctx& c, float sideDp) const {
  const float s = c.px(sideDp);
  const float h = s;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  rectAt(pos, ImVec2(pos.x + s, pos.y + s), std::trunc(0.24f * h), withAlpha(pal.Accent, 34));
  std::vector<ImVec2> pts = logoPolygon();
  for (auto& p : pts) p = ImVec2(pos.x + p.x * h, pos.y + p.y * h);
  // Triangulated once: the indices refer to the order of the points, which scaling and moving
  // leave unchanged, so every size can share them.
  static const std::vector<int> tris = triangulate(logoPolygon());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int start = dl->VtxBuffer.Size;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // The reserved counts must match the indices and vertices written below exactly.
  dl->PrimReserve(static_cast<int>(tris.size()), static_cast<int>(pts.size()));
  // Read after PrimReserve, which can start a new vertex range and reset the counter, and before
  // PrimWriteVtx, which advances it.
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (const auto& p : pts) dl->PrimWriteVtx(p, uv, IM_COL32_WHITE);
  for (int i : tris) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  // A thin outline smooths the edges the plain triangles leave jagged.
  dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), IM_COL32_WHITE, ImDrawFlags_Closed, 1.0f);
  // The range from start takes in the outline as well, so both share one gradient from the lower
  // left to the upper right.
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(
      dl, start, dl->VtxBuffer.Size, ImVec2(pos.x + 0.2f * h, pos.y + 0.8f * h),
      ImVec2(pos.x + 0.8f * h, pos.y + 0.2f * h), col(pal.Accent), col(pal.Accent3));
  ImGui::Dummy(ImVec2(s, s));
  return ImVec2(s, s);
}

ImVec2 look::spinner(const Ctx& c, float sideDp) const {
  const float s = c.px(sideDp);
  const float f = s;
  const float r = f / 2;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // One turn takes 1200 ms, so nowMs = 300 gives a quarter turn, and a redraw every 100 ms moves
  // the arc on by 30 degrees.
  const double phi = static_cast<double>(c.nowMs % 1200) / 1200.0 * 2 * std::numbers::pi;
  ImVec2 pts[17];
  // 17 points make 16 segments over 1.4 pi, or 252 degrees, which leaves a gap that shows the
  // turning.
  for (int i = 0; i <= 16; ++i) {
    const double a = phi + (i / 16.0) * 1.4 * std::numbers::pi;
    pts[i] = ImVec2(pos.x + static_cast<float>(r + 0.8 * r * std::cos(a)),
                    pos.y + static_cast<float>(r + 0.8 * r * std::sin(a)));
  }
  // The arc's middle runs at 0.4 of the side from the centre and half the stroke adds 0.07, so it
  // stays within the square reserved below.
  ImGui::GetWindowDrawList()->AddPolyline(pts, 17, col(pal.Accent), ImDrawFlags_None, 0.14f * f);
  // Ten steps a second look smooth enough for a turning arc; each frame fills the
  // whole window, which software rendering pays for in full.
  c.redrawAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  ImGui::Dummy(ImVec2(s, s));
  return ImVec2(s, s);
}

}  // namespace ui
