// The built-in icon is a 256 × 256 RGBA PNG of the paper-plane mark.

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "ui/icon.h"

namespace {

struct Pixel {
  int r, g, b, a;
};

class Icon : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string_view png = ui::builtinIcon();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    width = image.width;
    height = image.height;
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  }
  Pixel at(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

TEST_F(Icon, IsA256SquareRgbaPng) {
  const std::string_view png = ui::builtinIcon();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(uint8_t(png[24]), 8);  // bits per channel
  EXPECT_EQ(uint8_t(png[25]), 6);  // colour type: RGBA
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(height, 256u);
}

TEST_F(Icon, ShowsTheMarkOnARoundedTile) {
  // Rounded corners are see-through.
  EXPECT_EQ(at(0, 0).a, 0);
  EXPECT_EQ(at(255, 255).a, 0);
  EXPECT_EQ(at(3, 252).a, 0);
  // The tile: the background with a faint wash of Accent, opaque.
  const Pixel tile = at(128, 8);
  EXPECT_EQ(tile.a, 255);
  EXPECT_EQ(tile.r, 4);
  EXPECT_EQ(tile.g, 38);
  EXPECT_EQ(tile.b, 50);
  EXPECT_EQ(at(128, 240).g, 38);
  // The plane's tail end leans to Accent (cyan), its tip to Accent3 (magenta).
  const Pixel tail = at(77, 128);
  EXPECT_EQ(tail.a, 255);
  EXPECT_GT(tail.g, 120);
  EXPECT_GT(tail.b, 200);
  EXPECT_LT(tail.r, tail.g);
  const Pixel tip = at(200, 64);
  EXPECT_EQ(tip.a, 255);
  EXPECT_GT(tip.r, 200);
  EXPECT_GT(tip.r, tip.g + 100);
  // The notch between wing and fin is tile, not mark; the fin is mark.
  const Pixel notch = at(131, 130);
  EXPECT_EQ(notch.g, 38);
  EXPECT_EQ(notch.b, 50);
  EXPECT_GT(at(150, 150).b, 200);
}

}  // namespace
