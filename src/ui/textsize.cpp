/*
 * Measures, shortens, wraps and draws text, choosing for each string between the toolkit's own
 * glyph layout and the shaped layout of the active Fonts. textSize and drawText decide with the
 * same needsShaping test, so a one-line text is measured the way it is drawn. ellipsize builds on
 * textSize for plain text and hands other text to Fonts, while wrapLines always breaks by the
 * toolkit's widths.
 */
#include "ui/textsize.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "ui/fonts.h"
#include "ui/layout.h"

namespace ui {

ImVec2 textSize(ImFont* f, float sizePx, std::string_view text, float maxWidth, const char** rest) {
  noteMeasured(text.size());
  noteGlyphs(f, text);
  Fonts* fonts = Fonts::active();
  // The shaped path ignores maxWidth and reports no stopping place, so a caller that passes rest
  // gets the toolkit's measurement whatever the script.
  if (rest == nullptr && fonts != nullptr && needsShaping(text))
    return ImVec2(fonts->shaped(f, sizePx, text).width, sizePx);
  return f->CalcTextSizeA(sizePx, maxWidth, 0, text.data(), text.data() + text.size(), rest);
}

void drawText(ImDrawList* dl, ImFont* f, float sizePx, ImVec2 pos, ImU32 color, std::string_view text) {
  Fonts* fonts = Fonts::active();
  if (fonts != nullptr && needsShaping(text)) {
    fonts->drawShaped(dl, f, sizePx, pos, color, text);
  } else {
    dl->AddText(f, sizePx, pos, color, text.data(), text.data() + text.size());
  }
}

namespace {
// More than any one-line label can show: even the narrowest glyph is a few pixels
// wide at the kit's sizes, so this fills several screen widths.
constexpr size_t kLineBytes = 4096;
}  // namespace

std::string ellipsize(ImFont* f, float sizePx, std::string_view text, float width) {
  std::string_view line = text.substr(0, kLineBytes);
  // Never end inside a code point.
  while (line.size() < text.size() && !line.empty() && (static_cast<unsigned char>(text[line.size()]) & 0xC0) == 0x80)
    line.remove_suffix(1);
  line = line.substr(0, line.find_first_of("\r\n"));
  // Set by the byte limit as well as by a line break: "ab\ncd" leaves "ab", 2 bytes of 5, and gets
  // its dots however wide the room is.
  const bool cut = line.size() < text.size();
  if (Fonts* fonts = Fonts::active(); fonts != nullptr && needsShaping(line)) {
    noteMeasured(line.size());
    noteGlyphs(f, line);
    return fonts->ellipsized(f, sizePx, line, width, cut);
  }
  if (!cut && textSize(f, sizePx, line).x <= width) return std::string(line);
  const std::string_view dots = "…";
  const float room = width - textSize(f, sizePx, dots).x;
  if (room <= 0) return std::string(dots);
  // One measurement finds how much fits: it stops at the first glyph past room.
  const char* end = line.data();
  // The toolkit stops at a glyph whose end reaches the limit, so the next float above room lets a
  // prefix exactly room wide stay whole.
  textSize(f, sizePx, line, std::nextafter(room, FLT_MAX), &end);
  return std::string(line.data(), end) + std::string(dots);
}

std::vector<std::string> wrapLines(ImFont* f, float px, const std::string& text, float width, int limit) {
  std::vector<std::string> out;
  const size_t most = limit > 0 ? static_cast<size_t>(limit) + 1 : SIZE_MAX;
  size_t start = 0;
  // With <= an empty text still gives one empty line, and "a\n" gives "a" and "": after the break
  // start is 2, equal to the size, and one more round runs.
  while (start <= text.size() && out.size() < most) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const char* b = text.data() + start;
    const char* e = text.data() + nl;
    if (b == e) out.emplace_back();
    while (b < e && out.size() < most) {
      const char* cut = width > 0 ? f->CalcWordWrapPositionA(px / f->FontSize, b, e, width) : e;
      noteMeasured(static_cast<size_t>(cut - b));
      // When not even one glyph fits, a byte is taken anyway, or the loop would never advance; the
      // next step then completes its character.
      if (cut == b) cut = b + 1;
      while (cut < e && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
      std::string line(b, cut);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(std::move(line));
      b = cut;
      while (b < e && *b == ' ') ++b;
    }
    start = nl + 1;
  }
  return out;
}

}  // namespace ui
