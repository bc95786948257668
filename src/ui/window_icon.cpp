/*
 * Turns PNG bytes into RGBA pixels and averages them down to the size of a window icon. A width of
 * 0 stands for failure throughout: decodePng returns it, windowIcon falls back to the built-in
 * icon on it, and shrink passes it on unchanged.
 */
#include "ui/window_icon.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/icon.h"

// The one PNG reader the program needs, kept private to this file (the toolkit's
// package brings its own copy of stb in a library).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
// Larger pictures are refused by the decoder, which bounds the decoded pixels at 4096 × 4096 × 4
// bytes, 64 MiB.
#define STBI_MAX_DIMENSIONS 4096
#include <stb_image.h>

namespace ui {

IconPixels decodePng(std::string_view png) {
  IconPixels out;
  if (png.empty() || png.size() > INT_MAX) return out;
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb deliver RGBA whatever the file holds; channels only receives the file's
  // own count.
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &w, &h, &channels, 4);
  if (px == nullptr) return out;
  out.w = w;
  out.h = h;
  out.rgba.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(px);
  return out;
}

IconPixels shrink(const IconPixels& px, int side) {
  if (px.w <= side && px.h <= side) return px;
  IconPixels out;
  // The longer side becomes side and the other keeps the proportion: 256 × 128 at 64 gives 64 ×
  // 32. A very thin picture would round down to 0, hence the minimum of 1.
  const double f = static_cast<double>(side) / std::max(px.w, px.h);
  out.w = std::max(1, static_cast<int>(px.w * f));
  out.h = std::max(1, static_cast<int>(px.h * f));
  out.rgba.resize(static_cast<size_t>(out.w) * static_cast<size_t>(out.h) * 4);
  for (int y = 0; y < out.h; ++y) {
    // Neighbouring ranges share their bounds, so no source row is skipped or counted twice: 100
    // rows onto 64 give 0–1, 1–3, 3–4 and so on, the end excluded.
    const int y0 = y * px.h / out.h, y1 = std::max(y0 + 1, (y + 1) * px.h / out.h);
    for (int x = 0; x < out.w; ++x) {
      const int x0 = x * px.w / out.w, x1 = std::max(x0 + 1, (x + 1) * px.w / out.w);
      // Colours weighted by their alpha, so transparent pixels do not darken the edges.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const unsigned char* p = &px.rgba[(static_cast<size_t>(sy) * static_cast<size_t>(px.w) + sx) * 4];
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      // Alpha is averaged over all covered pixels, colour only over the alpha sum: an opaque red
      // pixel beside a clear one gives red 255 with alpha 128.
      const double n = static_cast<double>((y1 - y0) * (x1 - x0));
      unsigned char* q = &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(out.w) + x) * 4];
      q[0] = a > 0 ? static_cast<unsigned char>(std::lround(r / a)) : 0;
      q[1] = a > 0 ? static_cast<unsigned char>(std::lround(g / a)) : 0;
      q[2] = a > 0 ? static_cast<unsigned char>(std::lround(b / a)) : 0;
      q[3] = static_cast<unsigned char>(std::lround(a / n));
    }
  }
  return out;
}

IconPixels windowIcon(const brand::Theme& theme) {
  if (!theme.Icon.empty()) {
    IconPixels own = decodePng(theme.Icon);
    if (own.w > 0) return shrink(own, kWindowIconSide);
  }
  return shrink(decodePng(builtinIcon()), kWindowIconSide);
}

}  // namespace ui
