/*
 * Renders glyphs by index into one square page and hands out where each lies. find looks in spots_
 * first; on a miss rasterise draws the glyph with FreeType, place reserves room for it, and the
 * pixels are copied in. Only lack of room makes rasterise return false, upon which find empties
 * the page and tries once more. dirty_ and startedOver_ carry the news to whoever owns the
 * texture.
 */
#include "ui/glyphpage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr int kGap = 1;  // between glyphs, so filtering never bleeds into a neighbour

uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a) { return r | (g << 8) | (b << 16) | (a << 24); }

}  // namespace

GlyphPage::GlyphPage(int side) : side_(side), pixels_(static_cast<size_t>(side) * static_cast<size_t>(side), 0) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) == 0) library_ = lib;
}

GlyphPage::~GlyphPage() {
  // Faces go before the library, since FT_Done_FreeType destroys the faces still open and their
  // handles would then dangle.
  for (auto& [i, f] : ftFaces_) FT_Done_Face(static_cast<FT_Face>(f));
  if (library_ != nullptr) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// Opened faces stay, as they do not depend on the page. startedOver_ is left alone: only find sets
// it.
void GlyphPage::reset(int side) {
  side_ = side;
  pixels_.assign(static_cast<size_t>(side) * static_cast<size_t>(side), 0);
  spots_.clear();
  penX_ = penY_ = rowH_ = 0;
  dirty_ = true;
}

bool GlyphPage::place(int w, int h, int& x, int& y) {
  if (w + kGap > side_ || h + kGap > side_) return false;
  // Rows fill left to right, each as high as its tallest glyph. On a page of side 64, two glyphs
  // 30 wide end at penX_ 62, so a third starts a new row.
  if (penX_ + w + kGap > side_) {
    penX_ = 0;
    penY_ += rowH_;
    rowH_ = 0;
  }
  if (penY_ + h + kGap > side_) return false;
  x = penX_;
  y = penY_;
  penX_ += w + kGap;
  rowH_ = std::max(rowH_, h + kGap);
  return true;
}

const GlyphPage::Spot& GlyphPage::find(const FaceSet& faces, int face, uint32_t id, float em) {
  // Sizes are told apart in 1/64 px steps: em 13.5 gives 864.
  const auto key = std::make_tuple(face, id, static_cast<int>(std::lround(em * 64)));
  if (auto it = spots_.find(key); it != spots_.end()) return it->second;
  Spot s;
  if (!rasterise(faces, face, id, em, s)) {
    // Full: start over; what this frame drew before is redrawn in the next one.
    reset(side_);
    startedOver_ = true;
    s = Spot();
    if (!rasterise(faces, face, id, em, s)) s = Spot();  // larger than the page: not drawn
  }
  // Blank results are stored too, so a glyph larger than the page does not empty it again on every
  // call.
  return spots_.emplace(key, s).first->second;
}

bool GlyphPage::rasterise(const FaceSet& faces, int face, uint32_t id, float em, Spot& out) {
  if (library_ == nullptr) return true;
  auto& slot = ftFaces_[face];
  if (slot == nullptr) {
    // FreeType reads the font from the caller's memory without copying it, so that data must
    // outlive the page, and a face index must keep meaning the same font.
    FT_Face f = nullptr;
    if (FT_New_Memory_Face(static_cast<FT_Library>(library_), static_cast<const FT_Byte*>(faces.data(face)),
                           static_cast<FT_Long>(faces.bytes(face)), faces.index(face), &f) != 0)
      return true;
    slot = f;
  }
  FT_Face f = static_cast<FT_Face>(slot);
  float scale = 1;  // from the face's own pixels to em (bitmap-only colour fonts)
  if (FT_IS_SCALABLE(f)) {
    if (FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) return true;
  } else {
    if (f->num_fixed_sizes <= 0) return true;
    // The smallest strike at least as large as em, else the largest; scaled down here.
    int best = 0;
    // Strike sizes are in 1/64 px. For em 40 (2560) and strikes of 32 and 128 px, only the second
    // is enough, so scale becomes 2560 / 8192 = 0.3125.
    for (int i = 0; i < f->num_fixed_sizes; ++i) {
      const FT_Pos ppem = f->available_sizes[i].y_ppem, bestPpem = f->available_sizes[best].y_ppem;
      const bool enough = ppem >= em * 64, bestEnough = bestPpem >= em * 64;
      if ((enough && (!bestEnough || ppem < bestPpem)) || (!enough && !bestEnough && ppem > bestPpem)) best = i;
    }
    if (FT_Select_Size(f, best) != 0) return true;
    scale = em * 64 / static_cast<float>(f->available_sizes[best].y_ppem);
  }
  // Unhinted, like the toolkit's own rasteriser, so shaped and plain text look alike.
  const FT_Int32 flags = FT_LOAD_NO_HINTING | (faces.color(face) ? FT_LOAD_COLOR : 0);
  if (FT_Load_Glyph(f, id, flags) != 0 || FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return true;
  const FT_Bitmap& bm = f->glyph->bitmap;
  const int bw = static_cast<int>(bm.width), bh = static_cast<int>(bm.rows);
  if (bw == 0 || bh == 0) return true;
  const bool color = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
  if (!color && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return true;
  const int w = std::max(1, static_cast<int>(std::lround(static_cast<float>(bw) * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(static_cast<float>(bh) * scale)));
  int x = 0, y = 0;
  if (!place(w, h, x, y)) return false;
  // Each target pixel averages the source pixels it covers (one to one when unscaled).
  for (int ty = 0; ty < h; ++ty) {
    // Shrinking 5 rows to 2 averages rows 0 to 1, then 2 to 4. The lower bound of one row keeps
    // count above zero when the glyph is enlarged.
    const int sy0 = ty * bh / h, sy1 = std::max(sy0 + 1, (ty + 1) * bh / h);
    for (int tx = 0; tx < w; ++tx) {
      const int sx0 = tx * bw / w, sx1 = std::max(sx0 + 1, (tx + 1) * bw / w);
      unsigned sum[4] = {0, 0, 0, 0}, count = 0;
      for (int sy = sy0; sy < sy1; ++sy) {
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(sy) * bm.pitch;
        for (int sx = sx0; sx < sx1; ++sx, ++count) {
          if (color) {
            for (int k = 0; k < 4; ++k) sum[k] += row[sx * 4 + k];  // B, G, R, A, premultiplied
          } else {
            sum[3] += row[sx];
          }
        }
      }
      uint32_t px = 0;
      if (color) {
        const unsigned a = sum[3] / count;
        // The toolkit blends straight alpha: undo the premultiplication.
        const auto c = [&](unsigned v) { return a == 0 ? 0u : std::min(255u, (v / count) * 255 / a); };
        px = rgba(c(sum[2]), c(sum[1]), c(sum[0]), a);
      } else {
        px = rgba(255, 255, 255, sum[3] / count);
      }
      pixels_[static_cast<size_t>(y + ty) * static_cast<size_t>(side_) + static_cast<size_t>(x + tx)] = px;
    }
  }
  dirty_ = true;
  const float side = static_cast<float>(side_);
  out.u0 = static_cast<float>(x) / side;
  out.v0 = static_cast<float>(y) / side;
  out.u1 = static_cast<float>(x + w) / side;
  out.v1 = static_cast<float>(y + h) / side;
  out.x0 = std::round(static_cast<float>(f->glyph->bitmap_left) * scale);
  // bitmap_top counts upwards from the baseline, hence the sign: 12 puts the box's top at -12.
  // Rounding keeps the box on whole pixels relative to the pen.
  out.y0 = std::round(-static_cast<float>(f->glyph->bitmap_top) * scale);
  out.x1 = out.x0 + static_cast<float>(w);
  out.y1 = out.y0 + static_cast<float>(h);
  out.color = color;
  out.blank = false;
  return true;
}

}  // namespace ui
