// Glyph fallback on Linux: fontconfig's ordered list for "sans-serif", the first
// face in it that has a character (and the first monochrome one after a colour face,
// for the atlas); anything that is not TrueType or CFF is left out.

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "ui/fonts.h"

namespace ui {

namespace {

// Loading the configuration reads every configuration file and font cache (and scans
// the fonts where a cache is missing), and the sorted list is the same for every
// lookup: both are made once and kept for the program's life.
struct SortedFaces {
  FcConfig* config = nullptr;
  FcFontSet* set = nullptr;
  SortedFaces() {
    config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    set = FcFontSort(config, pat, FcFalse, nullptr, &res);
    FcPatternDestroy(pat);
  }
  // At exit: fontconfig frees some of what loading made only with the configuration.
  ~SortedFaces() {
    if (set != nullptr) FcFontSetDestroy(set);
    if (config != nullptr) FcConfigDestroy(config);
  }
  SortedFaces(const SortedFaces&) = delete;
  SortedFaces& operator=(const SortedFaces&) = delete;
};

}  // namespace

std::vector<FallbackFace> findFallbacks(const std::vector<char32_t>& chars) {
  static std::mutex mu;
  static const SortedFaces sorted;
  std::lock_guard lk(mu);
  std::vector<FallbackFace> out;
  const FcFontSet* set = sorted.set;
  if (set == nullptr) return out;
  std::map<std::pair<std::string, int>, size_t> at;  // face -> index in out
  for (char32_t ch : chars) {
    bool colorFound = false;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* f = set->fonts[i];
      FcBool color = FcFalse;
      if (FcPatternGetBool(f, FC_COLOR, 0, &color) == FcResultMatch && color && colorFound) continue;
      FcChar8* format = nullptr;
      if (FcPatternGetString(f, FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
      const std::string_view fmt(reinterpret_cast<const char*>(format));
      if (fmt != "TrueType" && fmt != "CFF") continue;
      FcCharSet* cs = nullptr;
      if (FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, ch)) continue;
      FcChar8* file = nullptr;
      if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
      int index = 0;
      FcPatternGetInteger(f, FC_INDEX, 0, &index);
      const auto key = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
      auto [it, fresh] = at.try_emplace(key, out.size());
      if (fresh) out.push_back({key.first, index, {}, color != FcFalse});
      out[it->second].chars.push_back(ch);
      if (!color) break;
      colorFound = true;
    }
  }
  return out;
}

}  // namespace ui
