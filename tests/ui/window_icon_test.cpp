// The window's icon: the company pack's own where it is a PNG, else the built-in one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window_icon.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// A 16 × 8 PNG filled with one colour.
std::string smallPng() {
  std::string rgba;
  for (int i = 0; i < 16 * 8; ++i) rgba += std::string("\x12\x34\x56\xff", 4);
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
      },
      &out, 16, 8, 4, rgba.data(), 16 * 4);
  return out;
}

TEST(WindowIcon, ThePacksIconElseTheBuiltInOne) {
  struct Case {
    const char* what;
    std::string icon;
    int w, h;
  };
  const Case cases[] = {
      {"no icon in the pack", "", 64, 64},
      {"the pack's PNG", smallPng(), 16, 8},
      {"a broken icon", "\x89PNG\r\n\x1a\n kaputt", 64, 64},
  };
  for (const Case& c : cases) {
    brand::Theme theme;
    theme.Icon = c.icon;
    const ui::IconPixels px = ui::windowIcon(theme);
    EXPECT_EQ(px.w, c.w) << c.what;
    EXPECT_EQ(px.h, c.h) << c.what;
    ASSERT_EQ(px.rgba.size(), static_cast<size_t>(c.w * c.h * 4)) << c.what;
  }
  brand::Theme theme;
  theme.Icon = smallPng();
  const ui::IconPixels px = ui::windowIcon(theme);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(px.rgba.data()), 4), std::string("\x12\x34\x56\xff", 4));
  EXPECT_TRUE(ui::decodePng("").rgba.empty());
}

TEST(WindowIcon, ShrinkingAveragesWhatEachPixelCovers) {
  // 4 × 2: left half opaque red, right half two transparent and two opaque blue pixels.
  ui::IconPixels px{4, 2, {}};
  const unsigned char red[4] = {255, 0, 0, 255}, clear[4] = {0, 0, 0, 0}, blue[4] = {0, 0, 255, 255};
  for (const unsigned char* p : {red, red, clear, blue, red, red, clear, blue}) px.rgba.insert(px.rgba.end(), p, p + 4);
  const ui::IconPixels s = ui::shrink(px, 2);
  ASSERT_EQ(s.w, 2);
  ASSERT_EQ(s.h, 1);
  EXPECT_EQ(std::vector<unsigned char>(s.rgba.begin(), s.rgba.begin() + 4),
            (std::vector<unsigned char>{255, 0, 0, 255}));
  // Half covered: blue at half alpha, not darkened by the clear pixels.
  EXPECT_EQ(std::vector<unsigned char>(s.rgba.begin() + 4, s.rgba.end()), (std::vector<unsigned char>{0, 0, 255, 128}));
  EXPECT_EQ(ui::shrink(px, 8).w, 4) << "small icons stay as they are";
}

}  // namespace
