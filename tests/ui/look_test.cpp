// The style kit's pure functions, as tables.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/format.h"
#include "ui/look.h"
#include "ui/shapes.h"

namespace {

// Pins the exact output of helpers that need no window and no ImGui frame: German size and count
// texts, text colour on the accent, avatar initials and the logo's triangles. The tests share no
// state, so they can run in any order. Where a test loops over a table, the failure message names
// the input, so a new case needs only a new row.
TEST(Kit, HumanSize) {
  struct Case {
    int64_t n;
    const char* want;
  };
  // The unit is chosen before rounding, so 1048575 stays in KB and prints as 1024 KB. Halves round
  // to even: 1.5 KB and 2.5 KB both give 2 KB.
  for (const Case& c : {Case{0, "0 B"}, Case{-5, "-5 B"}, Case{1023, "1023 B"}, Case{1024, "1 KB"}, Case{1536, "2 KB"},
                        Case{2560, "2 KB"}, Case{2048, "2 KB"}, Case{1048575, "1024 KB"}, Case{1048576, "1,0 MB"},
                        Case{1572864, "1,5 MB"}, Case{1073741823, "1024,0 MB"}, Case{5 * 1073741824LL, "5,00 GB"}})
    EXPECT_EQ(ui::humanSize(c.n), c.want) << c.n;
}

TEST(Kit, OsLabel) {
  struct Case {
    const char *os, *dev, *want;
  };
  // A system the function doesn't know passes through unchanged. Of these device kinds, phone and
  // tablet add a suffix, even after an empty system name.
  for (const Case& c :
       {Case{"windows", "desktop", "Windows"}, Case{"linux", "", "Linux"}, Case{"android", "phone", "Android · Handy"},
        Case{"android", "tablet", "Android · Tablet"}, Case{"darwin", "laptop", "darwin"},
        Case{"", "phone", " · Handy"}, Case{"macos", "desktop", "macos"}})
    EXPECT_EQ(ui::osLabel(c.os, c.dev), c.want) << c.os << "/" << c.dev;
}

TEST(Kit, Plural) {
  // The singular is for exactly 1; zero and -1 take the plural.
  EXPECT_EQ(ui::plural(0, "Datei", "Dateien"), "0 Dateien");
  EXPECT_EQ(ui::plural(1, "Datei", "Dateien"), "1 Datei");
  EXPECT_EQ(ui::plural(2, "Gerät", "Geräte"), "2 Geräte");
  EXPECT_EQ(ui::plural(-1, "Gerät", "Geräte"), "-1 Geräte");
}

TEST(Kit, PreviewShowsTheStartOfALongText) {
  struct Case {
    std::string text, want;
  };
  const std::string million(1 << 20, 'x');
  // The limit counts code points, not bytes: "Grüße" has five, so four stay and a space and the
  // dots follow.
  for (const Case& c :
       {Case{"", ""}, Case{"kurz", "kurz"}, Case{"Grüß", "Grüß"}, Case{"Grüße", "Grüß …"}, Case{"äöüßé", "äöüß …"},
        Case{"東京大阪x", "東京大阪 …"}, Case{"😀😀😀😀😀", "😀😀😀😀 …"}, Case{million, std::string(4, 'x') + " …"}})
    EXPECT_EQ(ui::preview(c.text, 4), c.want) << c.text.substr(0, 20);
  // Exactly n characters stay whole, whatever their byte length.
  EXPECT_EQ(ui::preview("😀😀😀😀", 4), "😀😀😀😀");
}

TEST(Kit, OnAccent) {
  struct Case {
    brand::Color accent;
    bool bg;  // true: text on Accent is Bg, false: white
  };
  // The two greys pin the switch: 140 still gets white text, 141 gets Bg.
  for (const Case& c : {Case{{255, 204, 0, 255}, true}, Case{{37, 99, 235, 255}, false},
                        Case{{140, 140, 140, 255}, false}, Case{{141, 141, 141, 255}, true}}) {
    ui::look l;
    l.pal = brand::DefaultPalette;
    l.pal.Accent = c.accent;
    l.pal.Bg = {1, 2, 3, 255};
    EXPECT_EQ(l.onAccent(), c.bg ? l.pal.Bg : ui::White) << int(c.accent.R);
  }
}

TEST(Kit, AvatarColourAndLetter) {
  struct Case {
    const char* name;
    int colour;
    const char* letter;
  };
  // Leading blanks are skipped for the letter but change the colour: "bob" gives 1, with two
  // blanks before it 2. The letter is a whole visible character, so combining marks, joined emoji
  // and flag pairs stay together. A colour of -1 skips the colour check.
  for (const Case& c :
       {Case{"", 0, "?"}, Case{"A", 2, "A"}, Case{"bob", 1, "B"}, Case{"  bob", 2, "B"}, Case{"über", -1, "Ü"},
        Case{"   ", -1, "?"}, Case{"u\u0308ber", -1, "U\u0308"}, Case{"क्षेत्र", -1, "क्षे"}, Case{"นี่", -1, "นี่"},
        Case{"👩🏽‍💻 Anna", -1, "👩🏽‍💻"}, Case{"❤️ Mia", -1, "❤️"}, Case{"🇩🇪 Büro", -1, "🇩🇪"}}) {
    if (c.colour >= 0) {
      EXPECT_EQ(ui::avatarColorIndex(c.name), c.colour) << c.name;
    }
    EXPECT_EQ(ui::avatarLetter(c.name), c.letter) << c.name;
  }
}

TEST(Kit, LogoTriangulationCoversThePolygon) {
  const auto poly = ui::logoPolygon();
  const auto tris = ui::triangulate(poly);
  ASSERT_EQ(tris.size(), 3 * (poly.size() - 2));
  // Twice the signed area, the same scale as the shoelace sum below, so neither needs halving.
  auto area2 = [](ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  float polyArea = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const ImVec2 a = poly[i], b = poly[(i + 1) % poly.size()];
    polyArea += a.x * b.y - b.x * a.y;
  }
  float sum = 0;
  for (size_t i = 0; i < tris.size(); i += 3) {
    const float a = area2(poly[tris[i]], poly[tris[i + 1]], poly[tris[i + 2]]);
    // The product is positive only if triangle and polygon turn the same way; a triangle without
    // area fails too.
    EXPECT_GT(a * polyArea, 0) << "triangle " << i / 3 << " is turned the wrong way (outside the plane)";
    sum += std::fabs(a);
  }
  EXPECT_NEAR(sum, std::fabs(polyArea), 1e-5);
}

TEST(Kit, MixFadesDisabledButtons) {
  // The disabled fill is halfway to Bg and opaque.
  const brand::Color m = brand::Mix({200, 100, 0, 255}, {0, 0, 0, 255}, 0.5f);
  EXPECT_EQ(m.A, 255);
  EXPECT_EQ(m.R, 100);
  EXPECT_EQ(m.G, 50);
}

}  // namespace
