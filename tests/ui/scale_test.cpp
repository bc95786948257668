// The window's scale decision and first size, by table.

#include <gtest/gtest.h>

#include "ui/scale.h"

namespace {

struct Row {
  const char* what;
  ui::ScaleHints hints;
  float want;
};

TEST(Scale, ComesFromTheDesktopsSetting) {
  const Row rows[] = {
      {"nothing set", {}, 1},
      {"Xft.dpi 96 (100 %)", {"", "", 96.0f, 1}, 1},
      {"Xft.dpi 144 (150 %)", {"", "", 144.0f, 1}, 1.5f},
      {"Xft.dpi 192 (200 %)", {"", "", 192.0f, 1}, 2},
      {"Xft.dpi 120 rounds to a quarter", {"", "", 120.0f, 1}, 1.25f},
      {"Xft.dpi below 96 stays at 1", {"", "", 72.0f, 1}, 1},
      {"GDK_SCALE wins over Xft.dpi", {"2", "", 96.0f, 1}, 2},
      {"QT_SCALE_FACTOR where GDK_SCALE is absent", {"", "1.5", 96.0f, 1}, 1.5f},
      {"a broken GDK_SCALE is ignored", {"zwei", "", 144.0f, 1}, 1.5f},
      {"the compositor already scales (Wayland 2x)", {"", "", std::nullopt, 2}, 1},
      {"GDK_SCALE 2 on a 2x Wayland output", {"2", "", std::nullopt, 2}, 1},
      {"absurd values are bounded", {"50", "", std::nullopt, 1}, 4},
  };
  for (const Row& r : rows) EXPECT_FLOAT_EQ(ui::chooseScale(r.hints), r.want) << r.what;
}

TEST(Scale, ReadsXftDpiFromTheResources) {
  EXPECT_FLOAT_EQ(ui::xftDpiFrom("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n").value_or(0), 144);
  EXPECT_FLOAT_EQ(ui::xftDpiFrom("Xft.dpi: 192").value_or(0), 192);
  EXPECT_FALSE(ui::xftDpiFrom("Xft.antialias:\t1\nXcursor.size:\t24\n").has_value());
  EXPECT_FALSE(ui::xftDpiFrom("Xft.dpi:\tviel\n").has_value());
  EXPECT_FALSE(ui::xftDpiFrom("").has_value());
}

TEST(Scale, FirstWindowFitsTheUsableArea) {
  // A 14" 1080p laptop: the 1040 x 700 dp window at 1.75 would be 1820 x 1225.
  ui::Size s = ui::fitWindow({1820, 1225}, {735, 910}, {1920, 1053});
  EXPECT_EQ(s.w, 1820);
  EXPECT_EQ(s.h, 1053);
  s = ui::fitWindow({1040, 700}, {420, 520}, {1920, 1053});
  EXPECT_EQ(s.w, 1040);
  EXPECT_EQ(s.h, 700);
  // Smaller than the minimum: the minimum holds.
  s = ui::fitWindow({1040, 700}, {420, 520}, {400, 480});
  EXPECT_EQ(s.w, 420);
  EXPECT_EQ(s.h, 520);
  // No usable area known: the wanted size.
  s = ui::fitWindow({1040, 700}, {420, 520}, {});
  EXPECT_EQ(s.w, 1040);
}

}  // namespace
