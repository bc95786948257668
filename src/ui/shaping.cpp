#include "ui/shaping.h"

#include <fribidi.h>
#include <hb.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

struct Decoded {
  std::vector<char32_t> cps;
  std::vector<size_t> at;  // byte offset of each code point, and the text's length last
};

Decoded decode(std::string_view text) {
  Decoded d;
  d.cps.reserve(text.size());
  d.at.reserve(text.size() + 1);
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    d.at.push_back(i);
    if (n <= 0) {
      d.cps.push_back(0xFFFD);  // a broken byte draws as the replacement character
      i += 1;
    } else {
      d.cps.push_back(static_cast<char32_t>(cp));
      i += static_cast<size_t>(n);
    }
  }
  d.at.push_back(text.size());
  return d;
}

bool complexCodePoint(char32_t c) {
  if (c < 0x0300) return false;
  if (c <= 0x036F) return true;                                     // combining marks
  if (c >= 0x0590 && c <= 0x1DFF) return c < 0x10A0 || c > 0x10FF;  // Hebrew to Mongolian, not Georgian
  if (c >= 0x200B && c <= 0x200F) return true;                      // joiners and direction marks
  if (c >= 0x202A && c <= 0x202E) return true;                      // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;                      // isolates
  if (c >= 0x20D0 && c <= 0x20FF) return true;                      // marks for symbols
  if (c >= 0xA800 && c <= 0xABFF) return true;                      // more Indic and South-East Asian scripts
  if (c >= 0xFB1D && c <= 0xFDFF) return true;                      // Hebrew and Arabic presentation forms
  if (c >= 0xFE00 && c <= 0xFE0F) return true;                      // variation selectors (emoji or text style)
  if (c >= 0xFE20 && c <= 0xFE2F) return true;                      // half marks
  if (c >= 0xFE70 && c <= 0xFEFF) return true;                      // Arabic presentation forms
  return c >= 0x10000;                                              // emoji, historic scripts
}

// Characters that belong to the letter before them: they are shaped in its face.
bool attaches(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_SYMBOL:  // emoji skin tones
      return true;
    default:
      return false;
  }
}

// Spaces, digits and punctuation: shared by every script.
bool common(char32_t c) {
  const hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), c);
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED;
}

struct Run {
  size_t start, end;  // code point indices
  int face;
  FriBidiLevel level;
};

}  // namespace

bool needsShaping(std::string_view text) {
  // Asked for every text of every frame: no allocation, and code points below U+0300
  // (German and the rest of Latin) are told by their first byte alone.
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0xCC) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    if (complexCodePoint(static_cast<char32_t>(cp))) return true;
    i += static_cast<size_t>(n);
  }
  return false;
}

FaceSet::FaceSet() : buf_(hb_buffer_create()) {}

FaceSet::~FaceSet() {
  for (Face& f : faces_) hb_font_destroy(f.font);
  hb_buffer_destroy(buf_);
}

int FaceSet::add(const void* data, size_t size, int index, bool color) {
  hb_blob_t* blob = hb_blob_create(static_cast<const char*>(data), static_cast<unsigned>(size), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  const unsigned upem = hb_face_get_upem(face);
  hb_blob_t* hhea = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
  unsigned len = 0;
  const auto* h = reinterpret_cast<const unsigned char*>(hb_blob_get_data(hhea, &len));
  int height = 0;
  if (len >= 8) {
    const auto s16 = [h](int at) { return static_cast<int16_t>((h[at] << 8) | h[at + 1]); };
    height = s16(4) - s16(6);
  }
  hb_blob_destroy(hhea);
  if (hb_face_get_glyph_count(face) == 0 || height <= 0 || upem == 0) {
    hb_face_destroy(face);
    return -1;
  }
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  faces_.push_back({data, size, index, color, font, upem, height});
  return static_cast<int>(faces_.size()) - 1;
}

bool FaceSet::has(int face, char32_t ch) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(faces_[static_cast<size_t>(face)].font, ch, &g) != 0;
}

std::pair<float, float> FaceSet::inkSpan(int face, uint32_t glyph, float em) const {
  const Face& f = faces_[static_cast<size_t>(face)];
  const int scale = static_cast<int>(std::lround(em * 64));
  hb_font_set_scale(f.font, scale, scale);
  hb_glyph_extents_t e{};
  if (hb_font_get_glyph_extents(f.font, glyph, &e) == 0) return {0, 0};
  return {static_cast<float>(e.x_bearing) / 64, static_cast<float>(e.x_bearing + e.width) / 64};
}

float FaceSet::emForPixelHeight(int face, float px) const {
  const Face& f = faces_[static_cast<size_t>(face)];
  return px * static_cast<float>(f.upem) / static_cast<float>(f.height);
}

float FaceSet::pixelHeightForEm(int face, float em) const {
  const Face& f = faces_[static_cast<size_t>(face)];
  return em * static_cast<float>(f.height) / static_cast<float>(f.upem);
}

ShapedLine FaceSet::shape(std::string_view text, const std::vector<int>& order, float em) const {
  ShapedLine out;
  const Decoded d = decode(text);
  const size_t n = d.cps.size();
  if (n == 0 || order.empty()) return out;

  // Bidi levels for the line as one paragraph; its direction from its first strong character.
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n, 0);
  const auto* chars = reinterpret_cast<const FriBidiChar*>(d.cps.data());
  fribidi_get_bidi_types(chars, static_cast<FriBidiStrIndex>(n), types.data());
  fribidi_get_bracket_types(chars, static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
  FriBidiParType dir = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n), &dir,
                                          levels.data()) == 0)
    std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
  out.rtl = FRIBIDI_IS_RTL(dir);

  // A face for each character: marks stay with their letter; spaces and punctuation
  // between two characters of one face take that face, so a word group is one run.
  std::vector<int> face(n, -1);
  const auto firstHaving = [&](char32_t c) {
    for (int f : order)
      if (has(f, c)) return f;
    return order.front();
  };
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && attaches(d.cps[i])) {
      face[i] = face[i - 1];
    } else if (!common(d.cps[i])) {
      face[i] = firstHaving(d.cps[i]);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (face[i] >= 0) continue;
    int before = -1, after = -1;
    for (size_t j = i; j-- > 0;)
      if (!common(d.cps[j])) {
        before = face[j];
        break;
      }
    for (size_t j = i + 1; j < n; ++j)
      if (!common(d.cps[j])) {
        after = face[j];
        break;
      }
    face[i] = before >= 0 && before == after && has(before, d.cps[i]) ? before : firstHaving(d.cps[i]);
  }

  std::vector<Run> runs;
  for (size_t i = 0; i < n; ++i) {
    if (!runs.empty() && runs.back().face == face[i] && runs.back().level == levels[i]) {
      runs.back().end = i + 1;
    } else {
      runs.push_back({i, i + 1, face[i], levels[i]});
    }
  }
  // Visual order of the runs: from the highest level down to the lowest odd one, every
  // stretch at that level or higher is reversed.
  int top = 0, lowestOdd = FRIBIDI_BIDI_MAX_EXPLICIT_LEVEL + 2;
  for (const Run& r : runs) {
    top = std::max<int>(top, r.level);
    if (r.level % 2 == 1) lowestOdd = std::min<int>(lowestOdd, r.level);
  }
  for (int lv = top; lv >= lowestOdd && lv > 0; --lv) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < lv) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= lv) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }

  const int scale = static_cast<int>(std::lround(em * 64));
  float pen = 0;
  for (const Run& r : runs) {
    const Face& f = faces_[static_cast<size_t>(r.face)];
    hb_font_set_scale(f.font, scale, scale);
    hb_buffer_clear_contents(buf_);
    // The whole line is the context, so letters join across the run's edges.
    hb_buffer_add_utf32(buf_, reinterpret_cast<const uint32_t*>(d.cps.data()), static_cast<int>(n),
                        static_cast<unsigned>(r.start), static_cast<int>(r.end - r.start));
    hb_buffer_set_direction(buf_, r.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf_);
    hb_shape(f.font, buf_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &count);
    for (unsigned g = 0; g < count; ++g) {
      Glyph gl;
      gl.face = r.face;
      gl.id = info[g].codepoint;
      gl.x = pen + static_cast<float>(pos[g].x_offset) / 64;
      gl.y = -static_cast<float>(pos[g].y_offset) / 64;
      gl.advance = static_cast<float>(pos[g].x_advance) / 64;
      gl.cluster = d.at[std::min<size_t>(info[g].cluster, n)];
      pen += gl.advance;
      out.glyphs.push_back(gl);
    }
  }
  out.width = pen;
  return out;
}

std::string ellipsizeShaped(const FaceSet& faces, const std::vector<int>& order, float em, std::string_view text,
                            float width, bool cut) {
  const ShapedLine whole = faces.shape(text, order, em);
  if (!cut && whole.width <= width) return std::string(text);
  const std::string dots = "…";
  // Where a cut may go: before a character that does not belong to the one before it.
  const Decoded d = decode(text);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < d.cps.size(); ++i)
    if (i == 0 || !attaches(d.cps[i])) cuts.push_back(d.at[i]);
  if (cut) cuts.push_back(text.size());  // the whole of it may fit with the "…"
  const auto fits = [&](size_t end) {
    std::string s(text.substr(0, end));
    s += dots;
    return faces.shape(s, order, em).width <= width;
  };
  if (cuts.empty() || !fits(0)) return dots;
  // A first guess from the whole line's glyphs: a start is about as wide as the glyphs
  // of its characters (shaping differs only at the cut), in whatever order they stand.
  std::vector<std::pair<size_t, float>> byCluster;
  byCluster.reserve(whole.glyphs.size());
  for (const Glyph& g : whole.glyphs) byCluster.emplace_back(g.cluster, g.advance);
  std::sort(byCluster.begin(), byCluster.end());
  const float room = width - faces.shape(dots, order, em).width;
  size_t k = 0;
  float w = 0;
  for (size_t c = 1, g = 0; c < cuts.size(); ++c) {
    for (; g < byCluster.size() && byCluster[g].first < cuts[c]; ++g) w += byCluster[g].second;
    if (w > room) break;
    k = c;
  }
  // Then shaped for real: back while it does not fit, on while the next one does.
  while (k > 0 && !fits(cuts[k])) --k;
  while (k + 1 < cuts.size() && fits(cuts[k + 1])) ++k;
  return std::string(text.substr(0, cuts[k])) + dots;
}

}  // namespace ui
