/*
 * Checks how theme packs become colours, a company name, a version and an icon, and which pack an
 * edition ends up using. The tests go from the bottom up: colour parsing and mixing first, then
 * parsing a pack from bytes, then loading with a built-in pack and a "theme.zip" in a data folder.
 * Packs are built in memory by the zip helpers, and the load tests write them into a temporary
 * folder. The company tests use the id "acme", so a pack for another id serves as the foreign one.
 */
#include "brand/theme.h"

#include <gtest/gtest.h>

#include "base/atomicfile.h"
#include "support/tempdir.h"
#include "testzip.h"

using brand::Color;
using brand::DefaultPalette;

namespace {

// An edition with company id and https server set, which the load tests treat as active. The
// built-in pack is passed as a view, so tests keep its bytes in a named string that outlives the
// edition.
brand::Edition companyEdition(std::optional<std::string_view> builtin = std::nullopt) {
  brand::Edition e;
  e.Version = "1.0.4";
  e.CompanyID = "acme";
  e.CompanyServer = "https://firma.example/";
  e.BuiltinPack = builtin;
  return e;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper: the
// calling test is marked failed but runs on.
void writeFile(const std::string& path, const std::string& data) {
  ASSERT_TRUE(base::writeFileAtomic(path, data, 0600));
}

}  // namespace

// Accepted are exactly six hex digits in either case, with an optional single "#" and blanks
// around them; alpha comes out as 255. "#00E5FF" gives 0, 229, 255 because E5 is 14 * 16 + 5.
TEST(ParseColor, Table) {
  struct Case {
    const char* text;
    std::optional<Color> want;
  };
  // The last text is split into two literals because the digits 1234 would otherwise be read as
  // part of the hex escape before them.
  const Case cases[] = {
      {"#00E5FF", Color{0, 229, 255, 255}},
      {"00e5ff", Color{0, 229, 255, 255}},
      {"  #7c4dFF\t", Color{124, 77, 255, 255}},
      {"\n123456 ", Color{0x12, 0x34, 0x56, 255}},
      {"#000000", Color{0, 0, 0, 255}},
      {"#FFFFFF", Color{255, 255, 255, 255}},
      {"#FFF", std::nullopt},       // three digits
      {"#FF00FF80", std::nullopt},  // eight digits
      {"0x12345", std::nullopt},    // prefix, six characters
      {"0x123456", std::nullopt},   // prefix
      {"+12345", std::nullopt},     // sign
      {"-12345", std::nullopt},     // sign
      {"##123456", std::nullopt},   // only one "#" is dropped
      {"12 456", std::nullopt},     // blank inside
      {"#12345g", std::nullopt},    // not hexadecimal
      {"", std::nullopt},
      {"#", std::nullopt},
      {"\xC3\xA4"
       "1234",
       std::nullopt},  // six bytes, but not six hex digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brand::parseColor(c.text), c.want) << "text: \"" << c.text << "\"";
  }
}

// The wanted values follow a + (b - a) * t for each channel, cut toward zero: 0 to 255 at 0.35 is
// 89.25, so 89. For Surface and Line the channels are 17.6, 26.4 and 43.9, giving 17, 26, 43. At t
// = 0 the result is a, at t = 1 it is b.
TEST(Mix, Table) {
  struct Case {
    Color a, b;
    float t;
    Color want;
  };
  const Case cases[] = {
      {{0, 0, 0, 255}, {255, 255, 255, 255}, 0.35f, {89, 89, 89, 255}},
      {DefaultPalette.Surface, DefaultPalette.Line, 0.35f, {17, 26, 43, 255}},
      {{10, 20, 30, 0}, {10, 20, 30, 7}, 0.5f, {10, 20, 30, 255}},  // alpha is always 255
      {{0, 0, 0, 255}, {255, 255, 255, 255}, 0.0f, {0, 0, 0, 255}},
      {{0, 0, 0, 255}, {255, 255, 255, 255}, 1.0f, {255, 255, 255, 255}},
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 0.5f, {127, 127, 127, 255}},  // 127.5 cut toward zero
      {{200, 100, 0, 255}, {100, 200, 50, 255}, 0.25f, {175, 125, 12, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brand::Mix(c.a, c.b, c.t), c.want) << "t=" << c.t;
  }
}

TEST(Palette, Defaults) {
  EXPECT_EQ(DefaultPalette.Bg, (Color{5, 9, 18, 255}));
  EXPECT_EQ(DefaultPalette.Surface, (Color{12, 18, 32, 255}));
  // Not the same as mixing Surface and Line at 0.35, which gives 17, 26, 43.
  // Surface2FromDefaultsIsMixedNotTheDefault relies on this difference.
  EXPECT_EQ(DefaultPalette.Surface2, (Color{18, 26, 44, 255}));
  EXPECT_EQ(DefaultPalette.Line, (Color{28, 42, 66, 255}));
  EXPECT_EQ(DefaultPalette.Text, (Color{232, 238, 246, 255}));
  EXPECT_EQ(DefaultPalette.TextDim, (Color{135, 148, 168, 255}));
  EXPECT_EQ(DefaultPalette.Accent, (Color{0, 229, 255, 255}));
  EXPECT_EQ(DefaultPalette.Accent2, (Color{124, 77, 255, 255}));
  EXPECT_EQ(DefaultPalette.Accent3, (Color{255, 43, 214, 255}));
  // A theme nobody filled in must equal the ordinary look, since the load tests expect just that
  // when no pack applies.
  brand::Theme t;
  EXPECT_EQ(t.Palette, DefaultPalette);
  EXPECT_EQ(t.CompanyName, "");
  EXPECT_EQ(t.Version, 0);
  EXPECT_TRUE(t.Icon.empty());
}

// Separates two kinds of bad colour: a value of the wrong JSON type refuses the whole pack, while
// a string that is no colour falls back to the default for that one field.
TEST(ParsePack, ColoursNameVersionAndIcon) {
  const std::string base =
      R"({"bg": "#010203", "surface": "101010", "line": " #303030 ", "text": "#FFF", "text_dim": 5,)"
      R"( "accent": "#AABBCC", "accent2": "0x1234", "unknown": "#999999"})";
  // "text_dim": 5 is not text: the record does not decode.
  auto bad = brand::parsePack(makePack(themeJSON("acme", "Acme AG", 4, base)), "acme");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unbekanntes Theme-Format");

  // The same object without the numeric "text_dim", so that the refusal above can come from
  // nothing else.
  const std::string good = R"({"bg": "#010203", "surface": "101010", "line": " #303030 ", "text": "#FFF",)"
                           R"( "accent": "#AABBCC", "accent2": "0x1234", "unknown": "#999999"})";
  // Two images are packed, and the one named under "programs" must be picked. Its bytes are no
  // real image, so this also shows that the icon is handed on undecoded.
  auto t = brand::parsePack(makePack(themeJSON("acme", "Acme AG", 4, good, "icons/tw.png"),
                                     {{"icons/tw.png", "\x89PNG-bild"}, {"other.png", "x"}}),
                            "acme");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->CompanyName, "Acme AG");
  EXPECT_EQ(t->Version, 4);
  EXPECT_EQ(t->Icon, "\x89PNG-bild");
  const auto& p = t->Palette;
  EXPECT_EQ(p.Bg, (Color{1, 2, 3, 255}));
  EXPECT_EQ(p.Surface, (Color{0x10, 0x10, 0x10, 255}));
  EXPECT_EQ(p.Line, (Color{0x30, 0x30, 0x30, 255}));  // blanks around a valid value
  EXPECT_EQ(p.Text, DefaultPalette.Text);             // three digits: default
  EXPECT_EQ(p.TextDim, DefaultPalette.TextDim);       // missing: default
  EXPECT_EQ(p.Accent, (Color{0xAA, 0xBB, 0xCC, 255}));
  EXPECT_EQ(p.Accent2, DefaultPalette.Accent2);  // prefix: default
  EXPECT_EQ(p.Accent3, DefaultPalette.Accent3);
  EXPECT_EQ(p.Surface2, brand::Mix(p.Surface, p.Line, 0.35f));  // derived, never read from the pack
}

// The pack sets "surface2" to white and leaves Surface and Line out. Neither white nor the default
// 18, 26, 44 may come out, but the mix of the two defaults.
TEST(ParsePack, Surface2FromDefaultsIsMixedNotTheDefault) {
  auto t = brand::parsePack(makePack(themeJSON("acme", "Acme", 1, R"({"surface2": "#FFFFFF"})")), "acme");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Palette.Surface, DefaultPalette.Surface);
  EXPECT_EQ(t->Palette.Line, DefaultPalette.Line);
  EXPECT_EQ(t->Palette.Surface2, (Color{17, 26, 43, 255}));
}

// An icon name that points to no member costs the pack its icon, not its acceptance; the version
// is still read.
TEST(ParsePack, MissingIconMemberStillAccepted) {
  auto t = brand::parsePack(makePack(themeJSON("acme", "Acme", 2, "{}", "fehlt.png")), "acme");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_TRUE(t->Icon.empty());
  EXPECT_EQ(t->Version, 2);
}

TEST(ParsePack, Refusals) {
  struct Case {
    std::string name;
    std::string zip;
    std::string want;  // exact text, or "" for "some error"
  };
  // Ten bytes over the limit from the padding alone, so the cut falls inside the "pad" string and
  // the closing quote and brace are lost.
  const std::string big(brand::kPackMemberLimit + 10, ' ');
  // Member names and company ids must match exactly, case included, and a folder in front of
  // "theme.json" counts as a different name. A pack with no company at all gets the same answer as
  // one for a foreign company.
  const std::vector<Case> cases = {
      {"not a zip", "PK\x03\x04 nur ein Anfang", ""},
      {"empty bytes", "", ""},
      {"no theme.json", makeZip({{"other.json", "{}"}}), "„theme.json“ fehlt im Archiv"},
      {"theme.json in a folder", makeZip({{"pack/theme.json", themeJSON("acme", "A", 1)}}),
       "„theme.json“ fehlt im Archiv"},
      {"other case", makeZip({{"Theme.json", themeJSON("acme", "A", 1)}}), "„theme.json“ fehlt im Archiv"},
      {"schema 2", makePack(R"({"schema": 2, "company": {"id": "acme"}})"), "unbekanntes Theme-Format"},
      {"schema missing", makePack(R"({"company": {"id": "acme"}})"), "unbekanntes Theme-Format"},
      {"schema text", makePack(R"({"schema": "1", "company": {"id": "acme"}})"), "unbekanntes Theme-Format"},
      {"not JSON", makePack("schema=1"), "unbekanntes Theme-Format"},
      {"array", makePack("[1]"), "unbekanntes Theme-Format"},
      {"null", makePack("null"), "unbekanntes Theme-Format"},
      {"company not an object", makePack(R"({"schema": 1, "company": "acme"})"), "unbekanntes Theme-Format"},
      {"version fraction", makePack(R"({"schema": 1, "version": 1.5, "company": {"id": "acme"}})"),
       "unbekanntes Theme-Format"},
      // A theme.json longer than 8 MiB is cut at 8 MiB and then fails to decode.
      {"cut member", makePack("{\"schema\": 1, \"company\": {\"id\": \"acme\"}, \"pad\": \"" + big + "\"}"),
       "unbekanntes Theme-Format"},
      {"other company", makePack(themeJSON("globex", "Globex", 9)), "Theme gehört zu einer anderen Firma"},
      {"company id case", makePack(themeJSON("ACME", "Acme", 9)), "Theme gehört zu einer anderen Firma"},
      {"no company", makePack(R"({"schema": 1, "version": 3})"), "Theme gehört zu einer anderen Firma"},
  };
  for (const auto& c : cases) {
    auto t = brand::parsePack(c.zip, "acme");
    ASSERT_FALSE(t) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(t.error().text(), c.want) << c.name;
    } else {
      // Even where the wording is left open, the error must say something.
      EXPECT_FALSE(t.error().text().empty()) << c.name;
    }
  }
}

TEST(ParsePack, MemberReadUpTo8MiB) {
  // A member of exactly 8 MiB is read whole; the icon beyond the limit is cut, not refused.
  std::string json = themeJSON("acme", "A", 1, "{}", "big.png");
  // Blanks after the closing brace are still valid JSON, so the text can be filled up to exactly
  // the limit without changing its meaning.
  json.append(brand::kPackMemberLimit - json.size(), ' ');
  // 100 bytes too long; the icon must come back with exactly the limit's length.
  std::string icon(brand::kPackMemberLimit + 100, 'i');
  auto t = brand::parsePack(makePack(json, {{"big.png", icon}}), "acme");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Icon.size(), brand::kPackMemberLimit);
}

// The pack carries an empty company id, equal to that of an edition without a company. A check of
// the ids alone would let it through, and the version 7 and the red background would show it.
TEST(Load, OrdinaryEditionIsAlwaysTheDefault) {
  TempDir dir;
  writeFile(dir / "theme.zip", makePack(themeJSON("", "Leer", 7, R"({"bg": "#FF0000"})")));
  // BuildEdition() is what this test binary was built with, so the test holds only in an ordinary
  // build.
  for (const auto& e : {brand::Edition{}, brand::BuildEdition()}) {
    brand::Theme t = brand::loadWith(e, dir.path());
    EXPECT_EQ(t.Palette, DefaultPalette);
    EXPECT_EQ(t.CompanyName, "");
    EXPECT_EQ(t.Version, 0);
    EXPECT_TRUE(t.Icon.empty());
  }
  // The program's own build is the ordinary edition.
  brand::Theme t = brand::Load(dir.path());
  EXPECT_EQ(t.Version, 0);
  EXPECT_EQ(t.Palette, DefaultPalette);
}

// A company id is not enough: without an https server the edition counts as ordinary and its packs
// are ignored.
TEST(Load, HttpCompanyServerMeansOrdinaryEdition) {
  TempDir dir;
  writeFile(dir / "theme.zip", makePack(themeJSON("acme", "Acme", 3)));
  brand::Edition e = companyEdition();
  // Proves first that the pack loads, so that the 0 further down can be put down to the changed
  // server address.
  ASSERT_EQ(brand::loadWith(e, dir.path()).Version, 3);
  e.CompanyServer = "http://firma.example/";
  EXPECT_FALSE(e.CompanyActive());
  EXPECT_EQ(brand::loadWith(e, dir.path()).Version, 0);
  // The good address is put back before the id is emptied, so each refusal has a single cause.
  e.CompanyServer = "https://firma.example/";
  e.CompanyID = "";
  EXPECT_FALSE(e.CompanyActive());
}

// A download replaces the built-in pack only with a higher version: 3 beats 2, but 2 against 2
// keeps the built-in one. Validity comes before version, so the foreign pack loses in spite of its
// 9.
TEST(Load, NewestValidPackWins) {
  const std::string builtin = makePack(themeJSON("acme", "Eingebaut", 2));
  struct Case {
    std::string name;
    std::optional<std::string> downloaded;
    bool withBuiltin;
    std::string wantName;
    int64_t wantVersion;
  };
  const std::vector<Case> cases = {
      {"downloaded newer", makePack(themeJSON("acme", "Geladen", 3)), true, "Geladen", 3},
      {"downloaded same version", makePack(themeJSON("acme", "Geladen", 2)), true, "Eingebaut", 2},
      {"downloaded older", makePack(themeJSON("acme", "Geladen", 1)), true, "Eingebaut", 2},
      {"downloaded for another company", makePack(themeJSON("globex", "Fremd", 9)), true, "Eingebaut", 2},
      {"downloaded broken", std::string("kaputt"), true, "Eingebaut", 2},
      {"no download", std::nullopt, true, "Eingebaut", 2},
      {"only downloaded", makePack(themeJSON("acme", "Geladen", 1)), false, "Geladen", 1},
      {"nothing", std::nullopt, false, "", 0},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no "theme.zip" is left over from the one before.
    TempDir dir;
    if (c.downloaded) writeFile(dir / "theme.zip", *c.downloaded);
    // The type is spelled out because a string and nullopt have no common type for the
    // conditional.
    brand::Edition e = companyEdition(c.withBuiltin ? std::optional<std::string_view>(builtin) : std::nullopt);
    brand::Theme t = brand::loadWith(e, dir.path());
    EXPECT_EQ(t.CompanyName, c.wantName) << c.name;
    EXPECT_EQ(t.Version, c.wantVersion) << c.name;
  }
}

// An unreadable built-in pack must not block the download. The same edition and folder are loaded
// twice, before and after "theme.zip" is written, so the file alone makes the difference.
TEST(Load, BrokenBuiltinPackFallsBackToDownloadOrDefault) {
  TempDir dir;
  const std::string broken = "kein zip";
  brand::Edition e = companyEdition(broken);
  EXPECT_EQ(brand::loadWith(e, dir.path()).Palette, DefaultPalette);
  writeFile(dir / "theme.zip", makePack(themeJSON("acme", "Geladen", 1, R"({"bg": "#102030"})")));
  brand::Theme t = brand::loadWith(e, dir.path());
  EXPECT_EQ(t.CompanyName, "Geladen");
  EXPECT_EQ(t.Palette.Bg, (Color{0x10, 0x20, 0x30, 255}));
}

TEST(Load, EmptyDataDirSkipsTheDownloadedPack) {
  // Desktop integration calls Load(""): a "theme.zip" in the working directory is no pack of ours.
  TempDir dir;
  writeFile(dir / "theme.zip", makePack(themeJSON("acme", "Arbeitsordner", 5)));
  std::string old = std::filesystem::current_path();
  // If the empty folder name were simply joined with "theme.zip", the lookup would now find
  // version 5 here.
  std::filesystem::current_path(dir.path());
  brand::Theme t = brand::loadWith(companyEdition(), "");
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes.
  std::filesystem::current_path(old);
  EXPECT_EQ(t.Version, 0);
  EXPECT_EQ(t.CompanyName, "");
}
