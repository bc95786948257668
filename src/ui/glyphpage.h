#pragma once
// Glyphs of shaped text, rasterised by glyph index (shaping picks glyphs, not
// characters) with FreeType into one RGBA page the window uploads as a texture:
// coverage as white with alpha, colour glyphs (emoji) as they are.

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/shaping.h"

namespace ui {

class GlyphPage {
 public:
  // Where a glyph lies on the page (texture coordinates) and its box around the pen
  // position on the baseline (px, y downwards).
  struct Spot {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool color = false;
    bool blank = true;  // nothing to draw (a space)
  };

  explicit GlyphPage(int side = 1024);
  ~GlyphPage();
  GlyphPage(const GlyphPage&) = delete;
  GlyphPage& operator=(const GlyphPage&) = delete;

  // The glyph at em px, rasterised on first use. When the page is full it starts over
  // (every spot handed out before is void, and changed() says so).
  const Spot& find(const FaceSet& faces, int face, uint32_t id, float em);
  // Empties the page at another side length (the display's scale changed).
  void reset(int side);

  int side() const { return side_; }
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  // Pixels changed since the last call (the texture must be renewed); started over.
  bool takeDirty() { return std::exchange(dirty_, false); }
  bool takeStartedOver() { return std::exchange(startedOver_, false); }

 private:
  bool rasterise(const FaceSet& faces, int face, uint32_t id, float em, Spot& out);
  bool place(int w, int h, int& x, int& y);

  int side_;
  std::vector<uint32_t> pixels_;
  int penX_ = 0, penY_ = 0, rowH_ = 0;
  bool dirty_ = true, startedOver_ = false;
  std::map<std::tuple<int, uint32_t, int>, Spot> spots_;  // face, glyph, em in 1/64 px
  void* library_ = nullptr;                               // FT_Library
  std::map<int, void*> ftFaces_;                          // FT_Face by face index
};

}  // namespace ui
