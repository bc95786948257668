#include "ui/fonts.h"

#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "base/path.h"

namespace ui {

extern "C" {
extern const char _binary_inter_regular_otf_start[], _binary_inter_regular_otf_end[];
extern const char _binary_inter_semibold_otf_start[], _binary_inter_semibold_otf_end[];
extern const char _binary_inter_bold_otf_start[], _binary_inter_bold_otf_end[];
}

namespace {

// Rasterised at start: Latin with Latin-1 and Extended-A (German, most of Europe), the
// punctuation, currency signs and arrows the program's own texts use, and the
// replacement character. Each glyph costs its rasterising at every size, and the start
// waits for the atlas.
const ImWchar kStartRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0};

// Every block Inter covers: Latin with its extensions (Romanian, Vietnamese), IPA and
// modifier letters, combining marks, Greek, Cyrillic, punctuation, currency signs,
// letter-like symbols, arrows, mathematical operators, geometric shapes. Characters
// outside the start ranges are added from these when a text first needs them; code
// points the font lacks are skipped by the atlas and then looked up in system fonts.
// One range (first, last) after another, five to a line.
// clang-format off
const ImWchar kBuiltinBlocks[] = {
    0x0020, 0x036F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1FFF, 0x2000, 0x206F,
    0x2070, 0x209F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2150, 0x218F, 0x2190, 0x21FF,
    0x2200, 0x22FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF,
    0xFB00, 0xFB06, 0};
// clang-format on

bool inRanges(const ImWchar* ranges, char32_t ch) {
  for (; ranges[0] != 0; ranges += 2)
    if (ch >= ranges[0] && ch <= ranges[1]) return true;
  return false;
}

// Appends chars (sorted) to out as the toolkit's ranges, neighbours joined; no end mark.
void appendRanges(const std::set<char32_t>& chars, std::vector<ImWchar>& out) {
  const size_t first = out.size();
  for (char32_t ch : chars) {
    if (out.size() >= first + 2 && static_cast<char32_t>(out.back()) + 1 == ch) {
      out.back() = static_cast<ImWchar>(ch);
      continue;
    }
    out.push_back(static_cast<ImWchar>(ch));
    out.push_back(static_cast<ImWchar>(ch));
  }
}

// Noted by the measurements, taken by Fonts::addMissing: the UI task only.
thread_local std::set<char32_t> wanted;

// The text sizes (sp) each weight is used at; the first regular one is the default.
// Bold 17 and 20 also serve the avatar letters (0.45 × 38 and 44 dp).
const std::vector<float> kRegularSizes = {14, 12, 13};
const std::vector<float> kSemiBoldSizes = {11, 13, 14};
const std::vector<float> kBoldSizes = {15, 17, 18, 20};

// Adds a face whose bytes outlive the atlas. The toolkit copies the bytes of every
// font it does not own, once for each size (a CJK face is several MB); marked as its
// own it takes them as they are, and marked back at once it never frees them.
ImFont* addFace(ImFontAtlas& atlas, const void* data, size_t size, float px, ImFontConfig cfg, const ImWchar* ranges) {
  cfg.FontDataOwnedByAtlas = true;
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<void*>(data), static_cast<int>(size), px, &cfg, ranges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

// A file's bytes, read with its size known (a reading that grows its buffer may hold
// twice the file).
std::vector<char> readAll(const std::string& file) {
  std::ifstream in(base::fsPath(file), std::ios::binary | std::ios::ate);
  std::vector<char> data;
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) return data;
  data.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(data.data(), size)) data.clear();
  return data;
}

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
      // Glyphs are rasterised at the real pixel size and drawn at whole pixels.
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      const float px = std::round(sp * density);
      ImFont* font = addFace(*atlas, f.start, static_cast<size_t>(f.end - f.start), px, cfg,
                             builtinRanges_.empty() ? kStartRanges : builtinRanges_.data());
      fonts_.push_back({f.w, px, font});
      for (const auto& [face, x] : extras_) {
        ImFontConfig merge = cfg;
        merge.MergeMode = true;
        merge.FontNo = face.second;
        const std::vector<char>& data = files_.at(face.first);
        addFace(*atlas, data.data(), data.size(), px, merge, x.ranges.data());
      }
    }
  }
  atlas->Build();
}

void noteGlyphs(ImFont* font, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int ch = 0;
    const int n = ImTextCharFromUtf8(&ch, p, end);
    p += n > 0 ? n : 1;
    // Only what the atlas can hold (its characters are 16 bits wide) and not yet there.
    if (ch < 0x20 || ch > 0xFFFF || ch == 0xFFFD) continue;
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(ch)) == nullptr) wanted.insert(ch);
  }
}

bool Fonts::addMissing(float density) {
  // The built-in font is tried first; what it lacks comes back here once more and is
  // then looked up in the system's fonts.
  bool added = false;
  std::vector<char32_t> ask;
  for (char32_t ch : wanted) {
    if (inRanges(kBuiltinBlocks, ch) && builtinTried_.insert(ch).second) {
      builtinChars_.insert(ch);
      added = true;
    } else if (tried_.insert(ch).second) {
      ask.push_back(ch);
    }
  }
  wanted.clear();
  if (added) {
    builtinRanges_.assign(std::begin(kStartRanges), std::end(kStartRanges) - 1);
    appendRanges(builtinChars_, builtinRanges_);
    builtinRanges_.push_back(0);
  }
  if (!added && ask.empty()) return false;
  for (FallbackFace& f : findFallbacks(ask)) {
    // Each file is read once, whatever faces of it and characters are found later.
    auto file = files_.find(f.file);
    if (file == files_.end()) file = files_.emplace(f.file, readAll(f.file)).first;
    if (file->second.empty()) continue;
    Extra& x = extras_[{f.file, f.index}];
    x.chars.insert(f.chars.begin(), f.chars.end());
    x.ranges.clear();
    appendRanges(x.chars, x.ranges);
    x.ranges.push_back(0);
    added = true;
  }
  if (!added) return false;
  build(*ImGui::GetIO().Fonts, density);
  return true;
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
