// The window's scale decision and first size, by table.

#include <gtest/gtest.h>

#include "ui/scale.h"

namespace {

// The hints stand in the order GDK_SCALE, QT_SCALE_FACTOR, Xft.dpi and the scale the compositor
// already applies.
struct Row {
  const char* what;
  ui::ScaleHints hints;
  float want;
};

// Dots per inch count against 96, so 120 gives 1.25 and 72 would give 0.75 but is held at 1. What
// the compositor already scales is taken off: a wish of 2 on a 2x output leaves 1. The upper bound
// is 4.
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
  // The key is found between other lines, after a tab or a blank, and without a newline at the
  // end. value_or(0) turns a missing value into a failed comparison instead of reading an empty
  // optional.
  EXPECT_FLOAT_EQ(ui::xftDpiFrom("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n").value_or(0), 144);
  EXPECT_FLOAT_EQ(ui::xftDpiFrom("Xft.dpi: 192").value_or(0), 192);
  EXPECT_FALSE(ui::xftDpiFrom("Xft.antialias:\t1\nXcursor.size:\t24\n").has_value());
  // A value that is no number counts as not set, so the scale can fall back on other hints.
  EXPECT_FALSE(ui::xftDpiFrom("Xft.dpi:\tviel\n").has_value());
  EXPECT_FALSE(ui::xftDpiFrom("").has_value());
}

// Width and height are limited separately: 1820 fits into 1920 and stays, while 1225 is cut to
// 1053.
TEST(Scale, FirstWindowFitsTheUsableArea) {
  // A 14" 1080p laptop: the 1040 x 700 dp window at 1.75 would be 1820 x 1225.
  ui::Size s = ui::fitWindow({1820, 1225}, {735, 910}, {1920, 1053});
  EXPECT_EQ(s.w, 1820);
  EXPECT_EQ(s.h, 1053);
  // An area with room to spare does not enlarge the window.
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

// The first window with the window system's frame (title bar, borders) fits the usable
// area and is centred in it: the title bar and the status line both show.
TEST(Scale, FirstWindowWithItsFrameFitsTheUsableArea) {
  // Sizes and the position x, y are those of the content, without the frame; the frame's first
  // number is its top edge.
  struct Case {
    const char* what;
    ui::Size want, min;
    ui::Rect usable;
    ui::Frame frame;
    ui::Size size, minOut;
    int x, y;
  };
  // In the first row 800 - 4 - 4 leaves 792 and 600 - 30 - 4 leaves 566. With the panel, the spare
  // width 1216 - 1040 = 176 is halved to 88 and added to the left edge 64, which gives x = 152. On
  // the 480 high screen only 446 remain under the title bar, so the minimum of 520 comes down to
  // 446 too; fitWindow above keeps its minimum instead.
  const Case cases[] = {
      {"800x600, scale 1", {1040, 700}, {420, 520}, {0, 0, 800, 600}, {30, 4, 4, 4}, {792, 566}, {420, 520}, 4, 30},
      {"1080p at 144 dpi",
       {1560, 1050},
       {630, 780},
       {0, 0, 1920, 1040},
       {45, 6, 6, 6},
       {1560, 989},
       {630, 780},
       180,
       45},
      {"1440p at 192 dpi",
       {2080, 1400},
       {840, 1040},
       {0, 0, 2560, 1400},
       {60, 8, 8, 8},
       {2080, 1332},
       {840, 1040},
       240,
       60},
      {"Windows at 150 %, taskbar at the bottom",
       {1560, 1050},
       {630, 780},
       {0, 0, 1920, 1008},
       {45, 11, 11, 11},
       {1560, 952},
       {630, 780},
       180,
       45},
      {"a panel on the left",
       {1040, 700},
       {420, 520},
       {64, 0, 1216, 800},
       {30, 0, 0, 0},
       {1040, 700},
       {420, 520},
       152,
       65},
      {"a minimum taller than the screen gives way",
       {1040, 700},
       {420, 520},
       {0, 0, 800, 480},
       {30, 4, 4, 4},
       {792, 446},
       {420, 446},
       4,
       30},
      {"no frame known", {1040, 700}, {420, 520}, {0, 0, 800, 600}, {}, {800, 600}, {420, 520}, 0, 0},
  };
  for (const Case& c : cases) {
    const ui::Placement p = ui::placeWindow(c.want, c.min, c.usable, c.frame);
    EXPECT_EQ(p.size.w, c.size.w) << c.what;
    EXPECT_EQ(p.size.h, c.size.h) << c.what;
    EXPECT_EQ(p.min.w, c.minOut.w) << c.what;
    EXPECT_EQ(p.min.h, c.minOut.h) << c.what;
    EXPECT_EQ(p.x, c.x) << c.what;
    EXPECT_EQ(p.y, c.y) << c.what;
    // With its frame, the window lies inside the usable area.
    EXPECT_GE(p.y - c.frame.top, c.usable.y) << c.what;
    EXPECT_LE(p.y + p.size.h + c.frame.bottom, c.usable.y + c.usable.h) << c.what;
    EXPECT_GE(p.x - c.frame.left, c.usable.x) << c.what;
    EXPECT_LE(p.x + p.size.w + c.frame.right, c.usable.x + c.usable.w) << c.what;
  }
}
