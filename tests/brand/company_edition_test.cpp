// Runs against a brand library built as a company edition (tests/brand/company/edition.cmake):
// the same sources, the company's build settings and its pack compiled in.
#include <gtest/gtest.h>

#include "base/atomicfile.h"
#include "base/file.h"
#include "brand/edition.h"
#include "brand/embedded.h"
#include "brand/theme.h"
#include "brand/update.h"
#include "support/tempdir.h"
#include "testzip.h"

TEST(CompanyBuild, SettingsAndBuiltInPack) {
  const brand::Edition& e = brand::BuildEdition();
  EXPECT_EQ(e.CompanyID, "testfirma");
  EXPECT_EQ(e.CompanyServer, "https://127.0.0.1:9/");
  EXPECT_TRUE(e.CompanyActive());
  EXPECT_EQ(e.ReleaseList(), "https://127.0.0.1:9/download/latest.json");
  ASSERT_TRUE(e.BuiltinPack);
  auto onDisk = base::readFile(TEST_COMPANY_PACK);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*e.BuiltinPack, *onDisk);
}

TEST(CompanyBuild, LoadUsesTheBuiltInPack) {
  TempDir data;
  brand::Theme t = brand::Load(data.path());
  EXPECT_EQ(t.CompanyName, "Testfirma GmbH");
  EXPECT_EQ(t.Version, 2);
  EXPECT_EQ(t.Palette.Bg, (brand::Color{0x0A, 0x0B, 0x0C, 255}));
  EXPECT_EQ(t.Palette.Accent, (brand::Color{0xFF, 0x88, 0x00, 255}));
  EXPECT_EQ(t.Palette.Line, brand::DefaultPalette.Line);
  EXPECT_TRUE(t.Icon.starts_with("\x89PNG\r\n\x1a\n"));
  auto logo = base::readFile(std::string(TARNWICK_SOURCE_DIR) + "/tests/brand/company/pack/logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(t.Icon, *logo);
  // Desktop integration loads the theme without a data folder, for the icon only:
  // it gets the built-in pack's.
  EXPECT_EQ(brand::Load("").Icon, *logo);
}

TEST(CompanyBuild, DownloadedPackOnlyWhenNewer) {
  TempDir data;
  ASSERT_TRUE(base::writeFileAtomic(data / "theme.zip", makePack(themeJSON("testfirma", "Geladen", 2)), 0600));
  EXPECT_EQ(brand::Load(data.path()).CompanyName, "Testfirma GmbH");
  ASSERT_TRUE(base::writeFileAtomic(data / "theme.zip", makePack(themeJSON("testfirma", "Geladen", 3)), 0600));
  EXPECT_EQ(brand::Load(data.path()).CompanyName, "Geladen");
  ASSERT_TRUE(base::writeFileAtomic(data / "theme.zip", makePack(themeJSON("andere", "Fremd", 9)), 0600));
  EXPECT_EQ(brand::Load(data.path()).CompanyName, "Testfirma GmbH");
}

TEST(CompanyBuild, ChecksGoToTheCompanyServer) {
  // Nothing listens on 127.0.0.1:9 here: both checks try and fail, naming that server.
  TempDir data;
  auto ctx = base::Context::withTimeout(base::Context::background(), std::chrono::seconds(20));
  brand::FeedCheck f = brand::CheckFeed(ctx, data.path(), 2);
  ASSERT_FALSE(f.Outcome);
  EXPECT_NE(f.Outcome.error().text().find("127.0.0.1"), std::string::npos) << f.Outcome.error().text();
  EXPECT_EQ(f.Version, 0);
  auto u = brand::CheckUpdate(ctx);
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().text().find("127.0.0.1"), std::string::npos) << u.error().text();
}
