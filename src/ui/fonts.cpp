#include "ui/fonts.h"

#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <cstdint>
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

std::atomic<Fonts*> activeFonts{nullptr};

// Kept shaped lines and cuts: a frame draws a few hundred; more means the texts changed.
constexpr size_t kKeptMost = 4096;

std::string keyOf(ImFont* f, float px, std::string_view text) {
  const auto font = reinterpret_cast<std::uintptr_t>(f);
  std::string key(reinterpret_cast<const char*>(&font), sizeof font);
  key.append(reinterpret_cast<const char*>(&px), sizeof px);
  key.append(text);
  return key;
}

}  // namespace

Fonts::Fonts() : faces_(std::make_unique<FaceSet>()) {
  const std::pair<const char*, const char*> inter[] = {
      {_binary_inter_regular_otf_start, _binary_inter_regular_otf_end},
      {_binary_inter_semibold_otf_start, _binary_inter_semibold_otf_end},
      {_binary_inter_bold_otf_start, _binary_inter_bold_otf_end},
  };
  for (int w = 0; w < 3; ++w)
    inter_[w] = faces_->add(inter[w].first, static_cast<size_t>(inter[w].second - inter[w].first), 0, false);
}

Fonts::~Fonts() {
  Fonts* self = this;
  activeFonts.compare_exchange_strong(self, nullptr);
}

Fonts* Fonts::active() { return activeFonts.load(); }

int Fonts::systemFace(const std::string& file, int index, bool color) {
  const auto key = std::make_pair(file, index);
  if (auto it = faceIds_.find(key); it != faceIds_.end()) return it->second;
  const std::vector<char>& data = files_.at(file);
  const int id = faces_->add(data.data(), data.size(), index, color);
  faceIds_.emplace(key, id);
  if (id >= 0) (color ? colorFaces_ : monoFaces_).push_back(id);
  return id;
}

std::vector<int> Fonts::order(int inter) const {
  // Colour faces before the others: a monochrome face may have emoji too, as outlines.
  std::vector<int> o{inter};
  o.insert(o.end(), colorFaces_.begin(), colorFaces_.end());
  o.insert(o.end(), monoFaces_.begin(), monoFaces_.end());
  return o;
}

int Fonts::interFace(ImFont* f) const {
  for (const Entry& e : fonts_)
    if (e.font == f) return inter_[static_cast<int>(e.w)];
  return -1;
}

void Fonts::build(ImFontAtlas& atlasRef, float density) {
  ImFontAtlas* atlas = &atlasRef;
  atlas->Clear();
  fonts_.clear();
  shapedKept_.clear();
  cutKept_.clear();
  const int side = density > 1 ? 2048 : 1024;
  if (page_.side() != side) page_.reset(side);
  activeFonts.store(this);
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
        // The same em as Inter's: a face with tall ascent and descent (Devanagari, Thai)
        // would come out small at the same pixel height.
        const int id = faceIds_.at(face);
        const float em = faces_->emForPixelHeight(inter_[static_cast<int>(f.w)], px);
        addFace(*atlas, data.data(), data.size(), faces_->pixelHeightForEm(id, em), merge, x.ranges.data());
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
    if (ch < 0x20 || ch == 0xFFFD) continue;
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
    if (file->second.empty() || systemFace(f.file, f.index, f.color) < 0) continue;
    added = true;
    if (f.color) continue;  // shaped text only
    Extra& x = extras_[{f.file, f.index}];
    x.chars.insert(f.chars.begin(), f.chars.end());
    x.ranges.clear();
    appendRanges(x.chars, x.ranges);
    x.ranges.push_back(0);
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

const ShapedLine& Fonts::shaped(ImFont* f, float px, std::string_view text) {
  static const ShapedLine none;
  const int inter = interFace(f);
  if (inter < 0) return none;
  std::string key = keyOf(f, px, text);
  if (auto it = shapedKept_.find(key); it != shapedKept_.end()) return it->second;
  if (shapedKept_.size() >= kKeptMost) shapedKept_.clear();
  ShapedLine line = faces_->shape(text, order(inter), faces_->emForPixelHeight(inter, px));
  return shapedKept_.emplace(std::move(key), std::move(line)).first->second;
}

std::string Fonts::ellipsized(ImFont* f, float px, std::string_view text, float width, bool cut) {
  const int inter = interFace(f);
  if (inter < 0) return std::string(text);
  std::string key = keyOf(f, px, text);
  key.append(reinterpret_cast<const char*>(&width), sizeof width);
  key.push_back(cut ? 'c' : 'w');
  if (auto it = cutKept_.find(key); it != cutKept_.end()) return it->second;
  if (cutKept_.size() >= kKeptMost) cutKept_.clear();
  std::string s = ellipsizeShaped(*faces_, order(inter), faces_->emForPixelHeight(inter, px), text, width, cut);
  return cutKept_.emplace(std::move(key), std::move(s)).first->second;
}

void Fonts::drawShaped(ImDrawList* dl, ImFont* f, float px, ImVec2 pos, ImU32 color, std::string_view text) {
  const int inter = interFace(f);
  if (inter < 0) return;
  // Like the toolkit's own text: a line outside the clip rectangle (a row scrolled
  // away) costs nothing, and neither do glyphs left or right of it.
  const ImVec4 clip = dl->_ClipRectStack.back();
  if (pos.y > clip.w || pos.y + px < clip.y) return;
  const ShapedLine& line = shaped(f, px, text);
  const float em = faces_->emForPixelHeight(inter, px);
  // The baseline where the toolkit puts it for plain text.
  const float baseline = pos.y + std::round(f->Ascent * px / f->FontSize);
  const ImU32 alpha = color & IM_COL32_A_MASK;
  // One texture change for the line, not two for every glyph (each one a draw command).
  dl->PushTextureID(pageTexture);
  for (const Glyph& g : line.glyphs) {
    if (pos.x + g.x > clip.z + em || pos.x + g.x + g.advance < clip.x - em) continue;
    const GlyphPage::Spot s = page_.find(*faces_, g.face, g.id, em);
    if (s.blank) continue;
    const float x = std::round(pos.x + g.x) + s.x0;
    const float y = std::round(baseline + g.y) + s.y0;
    dl->PrimReserve(6, 4);
    dl->PrimRectUV(ImVec2(x, y), ImVec2(x + s.x1 - s.x0, y + s.y1 - s.y0), ImVec2(s.u0, s.v0), ImVec2(s.u1, s.v1),
                   s.color ? (alpha | 0x00FFFFFFu) : color);
  }
  dl->PopTextureID();
}

}  // namespace ui
