// Bidi order, shaping and cutting of text in the scripts that need them, with the
// built-in face and Debian's Noto faces for the rest.

#include "ui/shaping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "headless.h"
#include "support/scripts.h"
#include "ui/glyphpage.h"
#include "ui/look.h"

namespace {

using ui::FaceSet;
using ui::ShapedLine;

const char* kInter = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
const char* kNoto = "/usr/share/fonts/truetype/noto/";
const std::vector<std::pair<std::string, bool>> kFallbacks = {
    {"NotoColorEmoji.ttf", true},          {"NotoSansHebrew-Regular.ttf", false},
    {"NotoSansArabic-Regular.ttf", false}, {"NotoSansDevanagari-Regular.ttf", false},
    {"NotoSansThai-Regular.ttf", false},
};
constexpr float kEm = 16;

class Shaping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> files = {kInter};
    for (const auto& [f, color] : kFallbacks) files.push_back(std::string(kNoto) + f);
    for (size_t i = 0; i < files.size(); ++i) {
      std::ifstream in(files[i], std::ios::binary);
      if (!in)
        GTEST_SKIP() << "skipped: " << files[i] << " is missing (fonts-inter, fonts-noto-core, fonts-noto-color-emoji)";
      data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (size_t i = 0; i < data.size(); ++i) {
      const int id = faces.add(data[i].data(), data[i].size(), 0, i > 0 && kFallbacks[i - 1].second);
      ASSERT_GE(id, 0) << files[i];
      order.push_back(id);
    }
  }
  ShapedLine shape(const std::string& s) { return faces.shape(s, order, kEm); }

  std::vector<std::vector<char>> data;  // before faces: the set reads them until it goes
  FaceSet faces;
  std::vector<int> order;
};

// The glyphs' clusters in visual order, grouped by the stretch of the text they come
// from: within a left-to-right stretch they rise, within a right-to-left one they fall.
struct Stretch {
  std::string from, to;  // the stretch is text[find(from), find(to)) ("" to: the end)
  bool rtl;
};

TEST_F(Shaping, VisualOrder) {
  const std::string mixed = "Bericht für أحمد العلي.pdf";
  const std::string digits = "الملف 2024 جاهز";
  struct Case {
    std::string text;
    bool rtl;
    std::vector<Stretch> visual;  // left to right
  };
  const std::vector<Case> cases = {
      {"המחשב של דנה", true, {{"ה", "", true}}},
      {"حاسوب سارة", true, {{"ح", "", true}}},
      {mixed, false, {{"B", "أ", false}, {"أ", ".pdf", true}, {".pdf", "", false}}},
      {digits, true, {{" جاهز", "", true}, {"2024", " جاهز", false}, {"ا", "2024", true}}},
      {"प्रिया का क्षेत्र", false, {{"प", "", false}}},
      {"คอมพิวเตอร์ของสมชาย", false, {{"ค", "", false}}},
      {"Annas 📱 Handy 🎉", false, {{"A", "", false}}},
      {"Gerät im Büro", false, {{"G", "", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ShapedLine line = shape(c.text);
    EXPECT_EQ(line.rtl, c.rtl);
    ASSERT_FALSE(line.glyphs.empty());
    size_t g = 0;
    for (const Stretch& s : c.visual) {
      const size_t from = c.text.find(s.from);
      const size_t to = s.to.empty() ? c.text.size() : c.text.find(s.to);
      ASSERT_NE(from, std::string::npos);
      ASSERT_LT(from, to);
      size_t count = 0;
      for (; g < line.glyphs.size() && line.glyphs[g].cluster >= from && line.glyphs[g].cluster < to; ++g, ++count) {
        if (count == 0) continue;
        const size_t before = line.glyphs[g - 1].cluster, now = line.glyphs[g].cluster;
        if (s.rtl) {
          EXPECT_LE(now, before) << "glyph " << g;
        } else {
          EXPECT_GE(now, before) << "glyph " << g;
        }
      }
      EXPECT_GT(count, 0u) << "no glyphs from \"" << s.from << "\" at glyph " << g;
    }
    EXPECT_EQ(g, line.glyphs.size()) << "glyphs left after the last stretch";
    // Pen positions rise from left to right, and the width is their sum.
    float pen = 0;
    for (const auto& gl : line.glyphs) pen += gl.advance;
    EXPECT_FLOAT_EQ(line.width, pen);
  }
}

TEST_F(Shaping, ArabicLettersJoin) {
  // Every letter of these words joins a neighbour: none may keep its isolated form.
  for (const std::string word : {"محمد", "سلمى", "بيت"}) {
    SCOPED_TRACE(word);
    const ShapedLine line = shape(word);
    ASSERT_FALSE(line.glyphs.empty());
    for (const auto& g : line.glyphs) {
      // The letter the glyph stands for, shaped alone, has its isolated form.
      size_t len = 1;
      while (g.cluster + len < word.size() && (static_cast<unsigned char>(word[g.cluster + len]) & 0xC0) == 0x80) ++len;
      const ShapedLine alone = shape(word.substr(g.cluster, len));
      ASSERT_EQ(alone.glyphs.size(), 1u);
      EXPECT_NE(g.id, alone.glyphs[0].id) << "letter at byte " << g.cluster << " is isolated";
      EXPECT_EQ(g.face, alone.glyphs[0].face);
    }
  }
}

TEST_F(Shaping, DevanagariConjuncts) {
  struct Case {
    std::string text;
    size_t codePoints, mostGlyphs;
  };
  const std::vector<Case> cases = {
      {"क्ष", 3, 1},     // one conjunct glyph
      {"प्र", 3, 2},     // pa with the ra below or beside it
      {"प्रिया", 6, 5},  // and the i sign before its syllable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ShapedLine line = shape(c.text);
    EXPECT_LE(line.glyphs.size(), c.mostGlyphs);
    for (const auto& g : line.glyphs) EXPECT_NE(g.id, 0u);
  }
  // The i sign is drawn left of the consonant it follows.
  const ShapedLine ki = shape("कि");
  ASSERT_EQ(ki.glyphs.size(), 2u);
  const ShapedLine ka = shape("क");
  EXPECT_EQ(ki.glyphs[1].id, ka.glyphs[0].id);
}

TEST_F(Shaping, ThaiMarksSitOnTheirLetters) {
  for (const std::string text : {"คอมพิวเตอร์", "ที่นี่", "สมชาย"}) {
    SCOPED_TRACE(text);
    const ShapedLine line = shape(text);
    for (size_t i = 1; i < line.glyphs.size(); ++i) {
      const auto& g = line.glyphs[i];
      if (g.advance != 0) continue;
      // A mark: its ink overlaps the ink of the letter before it that has width.
      size_t b = i;
      while (b > 0 && line.glyphs[b - 1].advance == 0) --b;
      ASSERT_GT(b, 0u);
      const auto& base = line.glyphs[b - 1];
      const auto mark = faces.inkSpan(g.face, g.id, kEm);
      const auto letter = faces.inkSpan(base.face, base.id, kEm);
      EXPECT_LT(g.x + mark.first, base.x + letter.second);
      EXPECT_GT(g.x + mark.second, base.x + letter.first);
    }
  }
  // Two marks on one letter stack: the tone mark over a vowel sign is another glyph
  // (or placed higher) than over a bare letter.
  const ShapedLine stacked = shape("นี่"), bare = shape("น่");
  ASSERT_EQ(stacked.glyphs.size(), 3u);
  ASSERT_EQ(bare.glyphs.size(), 2u);
  EXPECT_TRUE(stacked.glyphs[2].id != bare.glyphs[1].id || stacked.glyphs[2].y < bare.glyphs[1].y);
}

TEST_F(Shaping, EmojiFromTheColourFace) {
  const std::string text = "Annas 📱 Handy 🎉";
  const ShapedLine line = shape(text);
  std::map<size_t, const ui::Glyph*> at;
  for (const auto& g : line.glyphs) at[g.cluster] = &g;
  for (const std::string e : {"📱", "🎉"}) {
    const ui::Glyph* g = at[text.find(e)];
    ASSERT_NE(g, nullptr) << e;
    EXPECT_EQ(g->face, order[1]) << e;
    EXPECT_NE(g->id, 0u) << e;
    // Rasterised in colour at about the text's size.
    ui::GlyphPage page(256);
    const auto& spot = page.find(faces, g->face, g->id, kEm);
    ASSERT_FALSE(spot.blank) << e;
    EXPECT_TRUE(spot.color) << e;
    EXPECT_NEAR(spot.x1 - spot.x0, kEm, kEm / 3) << e;
    bool coloured = false;
    for (uint32_t px : page.pixels()) {
      const unsigned r = px & 0xFF, gr = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
      if (px >> 24 > 128 && (r != gr || gr != b)) coloured = true;
    }
    EXPECT_TRUE(coloured) << e;
  }
  // Letters stay in the built-in face.
  EXPECT_EQ(at[0]->face, order[0]);
}

TEST_F(Shaping, GlyphPageStartsOverWhenFull) {
  // A page room for a few glyphs only: filling it starts it over, says so once, and the
  // glyph asked for last is on the new page.
  ui::GlyphPage page(48);
  const ShapedLine line = shape("Gerät im Büro ABCDEFGHIJ");
  EXPECT_TRUE(page.takeDirty());
  bool startedOver = false;
  for (const auto& g : line.glyphs) {
    const auto& spot = page.find(faces, g.face, g.id, 24);
    if (page.takeStartedOver()) {
      startedOver = true;
      EXPECT_FALSE(page.takeStartedOver());
    }
    if (spot.blank) continue;
    EXPECT_GE(spot.u0, 0.0f);
    EXPECT_LE(spot.u1, 1.0f);
    EXPECT_LE(spot.v1, 1.0f);
    // Found again at the same place while the page lasts.
    const auto& again = page.find(faces, g.face, g.id, 24);
    EXPECT_EQ(again.u0, spot.u0);
    EXPECT_EQ(again.v0, spot.v0);
  }
  EXPECT_TRUE(startedOver);
  EXPECT_TRUE(page.takeDirty());
}

TEST_F(Shaping, CutWithEllipsis) {
  for (const auto& sample : scriptSamples()) {
    const std::string& text = sample.text;
    SCOPED_TRACE(sample.script);
    const float full = shape(text).width;
    EXPECT_EQ(ui::ellipsizeShaped(faces, order, kEm, text, full + 1), text);
    for (float part : {0.3f, 0.6f, 0.9f}) {
      const float width = full * part;
      const std::string cut = ui::ellipsizeShaped(faces, order, kEm, text, width);
      ASSERT_TRUE(cut.ends_with("…")) << cut;
      const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
      EXPECT_TRUE(text.starts_with(kept)) << cut;
      EXPECT_LT(kept.size(), text.size());
      EXPECT_LE(shape(cut).width, width) << cut;
      // As much as fits: one more character would not.
      if (kept.size() < text.size()) {
        size_t next = kept.size() + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        EXPECT_GT(shape(text.substr(0, next) + "…").width, width * 0.999f) << cut;
      }
      // A right-to-left text ends on the left: the "…" is its leftmost glyph.
      const ShapedLine l = shape(cut);
      if (l.rtl) {
        EXPECT_EQ(l.glyphs.front().cluster, kept.size()) << cut;
      }
    }
  }
  // A mark is never cut from its letter: the Devanagari cut ends before a consonant.
  const std::string deva = "प्रिया का क्षेत्र";
  for (float w = 10; w < shape(deva).width; w += 3) {
    const std::string cut = ui::ellipsizeShaped(faces, order, kEm, deva, w);
    const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
    if (kept.empty()) continue;
    const std::string after = deva.substr(kept.size(), 3);
    EXPECT_TRUE(after != "्" && after != "ि" && after != "ा" && after != "े") << cut;
  }
}

TEST(ShapingNeed, Table) {
  struct Case {
    std::string text;
    bool need;
  };
  const std::vector<Case> cases = {
      {"Gerät im Büro", false}, {"Grüße, Ärger", false}, {"Ελληνικά", false},
      {"Привет", false},        {"中文名字", false},     {"", false},
      {"המחשב", true},          {"حاسوب", true},         {"प्रिया", true},
      {"สมชาย", true},          {"Annas 📱", true},      {"e\xCC\x81", true},
      {"a\xE2\x80\x8F", true},  // a right-to-left mark
  };
  for (const Case& c : cases) EXPECT_EQ(ui::needsShaping(c.text), c.need) << c.text;
}

}  // namespace

// The kit's own atlas and the shaped path agree on a fallback face's size: both give it
// Inter's em (the atlas took the pixel height before, so Devanagari and Thai came out
// at about two thirds of it).
class KitShaping : public Headless {};

TEST_F(KitShaping, FallbackGlyphsHaveInterEm) {
  if (!std::ifstream(std::string(kNoto) + "NotoSansDevanagari-Regular.ttf") ||
      !std::ifstream(std::string(kNoto) + "NotoSansThai-Regular.ttf"))
    GTEST_SKIP() << "skipped: fonts-noto-core is not installed";
  ui::Ctx c;
  ImFont* f = ui::AppProbe(*app).kit().font(c, ui::Weight::Bold, 20);
  for (const std::string s : {"क", "ค", "ש"}) {
    SCOPED_TRACE(s);
    ui::textSize(f, f->FontSize, s);
    app->growFonts(1);
    f = ui::AppProbe(*app).kit().font(c, ui::Weight::Bold, 20);
    const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(base::decodeUtf8(s)[0]));
    ASSERT_NE(g, nullptr);
    const float shaped = app->fonts().shaped(f, f->FontSize, s).width;
    ASSERT_GT(shaped, 0);
    // Within the atlas's rounding to whole pixels.
    EXPECT_NEAR(g->AdvanceX / shaped, 1.0f, 0.07f) << g->AdvanceX << " px in the atlas, " << shaped << " px shaped";
  }
}
