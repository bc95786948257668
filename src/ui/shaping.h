#pragma once
// Text as it is drawn: the Unicode bidi algorithm (FriBidi) puts right-to-left runs
// in visual order, HarfBuzz shapes each run with its face's own tables (joined
// Arabic forms, Indic conjuncts, placed marks). Plain left-to-right text of simple
// scripts never comes here: the toolkit draws it as before.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct hb_font_t;
struct hb_buffer_t;

namespace ui {

// True when text needs reordering or shaping: right-to-left characters, scripts whose
// letters change form or combine, combining marks, joiners, emoji and other code points
// above U+FFFF.
bool needsShaping(std::string_view text);

// One glyph of a shaped line, in visual order (left to right).
struct Glyph {
  int face = 0;        // index into the FaceSet
  uint32_t id = 0;     // glyph index in that face (0: the face lacks it)
  float x = 0;         // pen position of its origin, px from the line's left end
  float y = 0;         // offset from the baseline, px, downwards
  float advance = 0;   // px
  size_t cluster = 0;  // byte offset in the text of the character it starts at
};

struct ShapedLine {
  std::vector<Glyph> glyphs;
  float width = 0;   // px
  bool rtl = false;  // the paragraph's direction (from its first strong character)
};

// The faces text is shaped with: the built-in one first, then system faces for what it
// lacks. A face's bytes must outlive the set.
class FaceSet {
 public:
  FaceSet();
  ~FaceSet();
  FaceSet(const FaceSet&) = delete;
  FaceSet& operator=(const FaceSet&) = delete;

  // Gives the new face's index, or -1 when the bytes are no usable font.
  int add(const void* data, size_t size, int index, bool color);
  size_t size() const { return faces_.size(); }
  bool color(int face) const { return faces_[static_cast<size_t>(face)].color; }
  const void* data(int face) const { return faces_[static_cast<size_t>(face)].data; }
  size_t bytes(int face) const { return faces_[static_cast<size_t>(face)].size; }
  int index(int face) const { return faces_[static_cast<size_t>(face)].index; }
  bool has(int face, char32_t ch) const;
  // The em of a face drawn at a toolkit pixel size: the toolkit sizes a face so that its
  // ascent plus descent fill the pixels; the same em in every face keeps a fallback
  // script as large as the built-in one (a face with tall ascent would come out small).
  float emForPixelHeight(int face, float px) const;
  // The pixel height that gives face the em em (for the toolkit's own atlas).
  float pixelHeightForEm(int face, float em) const;

  // Shapes one line (no line breaks) at em px: face is picked per character from
  // order (the first that has it; marks and joiners stay with their base's face).
  ShapedLine shape(std::string_view text, const std::vector<int>& order, float em) const;
  // Where a glyph's ink lies across, px from its origin.
  std::pair<float, float> inkSpan(int face, uint32_t glyph, float em) const;

 private:
  struct Face {
    const void* data;
    size_t size;
    int index;
    bool color;
    hb_font_t* font;
    unsigned upem;
    int height;  // ascent minus descent of the horizontal header, font units
  };
  std::vector<Face> faces_;
  hb_buffer_t* buf_;
};

// The longest start of text whose shaped form with a trailing "…" fits width (never
// cutting a mark from its letter), with the "…"; text itself when it fits whole, unless
// cut says that it is already shortened (then it always ends with "…").
std::string ellipsizeShaped(const FaceSet& faces, const std::vector<int>& order, float em, std::string_view text,
                            float width, bool cut = false);

}  // namespace ui
