// Glyph fallback on Windows: a fixed order of the fonts that come with Windows (in
// %WINDIR%\Fonts), the first one whose character map has a character. Windows has no
// fontconfig; the list covers Latin, Greek, Cyrillic, symbols, the CJK scripts, Indic,
// Thai, Hebrew and Arabic. The colour emoji face (Segoe UI Emoji) serves shaped text;
// the characters it has are still looked up in the others for the monochrome atlas.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

// Our own copy of the parser, kept private to this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

#include "base/path.h"
#include "base/wintext.h"
#include "ui/fonts.h"

namespace ui {

namespace {

struct Candidate {
  const char* file;
  int index;           // the face inside a collection
  bool color = false;  // its glyphs are coloured layers
};

constexpr Candidate kCandidates[] = {
    {"segoeui.ttf", 0},                              // Latin, Greek, Cyrillic
    {"seguiemj.ttf", 0, true},                       // emoji, in colour
    {"seguisym.ttf", 0},                             // symbols and arrows
    {"arial.ttf", 0},          {"tahoma.ttf", 0},    // Hebrew, Arabic, Thai
    {"msyh.ttc", 0},           {"simsun.ttc", 0},    // Chinese
    {"YuGothR.ttc", 0},        {"msgothic.ttc", 0},  // Japanese
    {"malgun.ttf", 0},         {"Nirmala.ttf", 0},   // Korean, Indic scripts
    {"ebrima.ttf", 0},         {"seguihis.ttf", 0},  // African, historic scripts
};

std::optional<std::string> fontsFolder() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return base::joinPath(base::narrow(std::wstring_view(buf, n)), "Fonts");
}

}  // namespace

std::vector<FallbackFace> findFallbacks(const std::vector<char32_t>& chars) {
  std::vector<FallbackFace> out;
  const auto folder = fontsFolder();
  if (!folder) return out;
  std::vector<char32_t> left = chars;
  for (const Candidate& c : kCandidates) {
    if (left.empty()) break;
    const std::string path = base::joinPath(*folder, c.file);
    std::ifstream in(base::fsPath(path), std::ios::binary);
    const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (data.empty()) continue;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), c.index);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) continue;
    FallbackFace face{path, c.index, {}, c.color};
    std::vector<char32_t> still;
    for (char32_t ch : left) {
      const bool has = stbtt_FindGlyphIndex(&info, static_cast<int>(ch)) != 0;
      if (has) face.chars.push_back(ch);
      if (!has || c.color) still.push_back(ch);
    }
    left = std::move(still);
    if (!face.chars.empty()) out.push_back(std::move(face));
  }
  return out;
}

}  // namespace ui
