#include "ui/fonts.h"

#include <cmath>

namespace ui {

extern "C" {
extern const char _binary_inter_regular_otf_start[], _binary_inter_regular_otf_end[];
extern const char _binary_inter_semibold_otf_start[], _binary_inter_semibold_otf_end[];
extern const char _binary_inter_bold_otf_start[], _binary_inter_bold_otf_end[];
}

namespace {

// Latin with German letters, dashes and quotes („ “ – …), the middle dot, arrows,
// the minus sign and the replacement character.
const ImWchar kRanges[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC,
                           0x2190, 0x2193, 0x2212, 0x2212, 0xFFFD, 0xFFFD, 0};

// The text sizes (sp) each weight is used at; the first regular one is the default.
// Bold 17 and 20 also serve the avatar letters (0.45 × 38 and 44 dp).
const std::vector<float> kRegularSizes = {14, 12, 13};
const std::vector<float> kSemiBoldSizes = {11, 13, 14};
const std::vector<float> kBoldSizes = {15, 17, 18, 20};

}  // namespace

void Fonts::build(ImFontAtlas& atlasRef, float density) {
  ImFontAtlas* atlas = &atlasRef;
  atlas->Clear();
  fonts_.clear();
  struct Face {
    Weight w;
    const char* start;
    const char* end;
  };
  const Face faces[] = {
      {Weight::Regular, _binary_inter_regular_otf_start, _binary_inter_regular_otf_end},
      {Weight::SemiBold, _binary_inter_semibold_otf_start, _binary_inter_semibold_otf_end},
      {Weight::Bold, _binary_inter_bold_otf_start, _binary_inter_bold_otf_end},
  };
  for (const Face& f : faces) {
    const auto& sizes = f.w == Weight::Regular ? kRegularSizes : f.w == Weight::SemiBold ? kSemiBoldSizes : kBoldSizes;
    for (float sp : sizes) {
      ImFontConfig cfg;
      cfg.FontDataOwnedByAtlas = false;
      // Glyphs are rasterised at the real pixel size and drawn at whole pixels.
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      const float px = std::round(sp * density);
      ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<char*>(f.start), static_cast<int>(f.end - f.start), px,
                                                 &cfg, kRanges);
      fonts_.push_back({f.w, px, font});
    }
  }
  atlas->Build();
}

ImFont* Fonts::get(Weight w, float sizePx) const {
  ImFont* best = nullptr;
  float diff = 1e9f;
  for (const Entry& e : fonts_) {
    if (e.w != w) continue;
    const float d = std::fabs(e.px - sizePx);
    if (d < diff) {
      diff = d;
      best = e.font;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace ui
