// Draws the program icon, the paper-plane mark on a rounded tile in the default
// palette, as a 256 × 256 RGBA PNG, and writes it both as a file and as a C++ source
// that compiles the bytes into the program; optionally also as a Windows .ico for the
// program file's icon resource.
//
//   make_icon OUT.png OUT.cpp [OUT.ico]

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

// Default palette colours used by the mark.
constexpr Rgb kBg{5, 9, 18};
constexpr Rgb kAccent{0, 229, 255};
constexpr Rgb kAccent3{255, 43, 214};

constexpr int kSize = 256;
constexpr int kSamples = 8;  // per axis, for smooth edges

// The mark as fractions of the side, x right, y down: a paper plane pointing up and
// to the right.
constexpr std::array<std::array<double, 2>, 6> kPlane{{
    {0.18, 0.50},
    {0.82, 0.22},
    {0.62, 0.80},
    {0.48, 0.60},
    {0.66, 0.36},
    {0.40, 0.56},
}};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

bool inPlane(double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = kPlane.size() - 1; i < kPlane.size(); j = i++) {
    const double xi = kPlane[i][0] * kSize, yi = kPlane[i][1] * kSize;
    const double xj = kPlane[j][0] * kSize, yj = kPlane[j][1] * kSize;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// The tile: the whole square with corners rounded to 0.24 of the side.
bool inTile(double x, double y) {
  const double r = std::floor(0.24 * kSize);
  const double cx = std::clamp(x, r, kSize - r);
  const double cy = std::clamp(y, r, kSize - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Accent at (0.2, 0.8) running to Accent3 at (0.8, 0.2).
Rgb gradient(double x, double y) {
  const double x0 = 0.2 * kSize, y0 = 0.8 * kSize, dx = 0.6 * kSize, dy = -0.6 * kSize;
  const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return mix(kAccent, kAccent3, t);
}

std::vector<unsigned char> draw() {
  // The tile is the background with a faint wash of Accent, as the window shows it.
  const Rgb tile = mix(kBg, kAccent, 34.0 / 255.0);
  std::vector<unsigned char> rgba(static_cast<size_t>(kSize) * kSize * 4);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          if (!inTile(x, y)) continue;
          const Rgb c = inPlane(x, y) ? gradient(x, y) : tile;
          r += c.r;
          g += c.g;
          b += c.b;
          a += 1;
        }
      }
      unsigned char* out = &rgba[(static_cast<size_t>(py) * kSize + px) * 4];
      if (a > 0) {
        out[0] = static_cast<unsigned char>(std::lround(r / a));
        out[1] = static_cast<unsigned char>(std::lround(g / a));
        out[2] = static_cast<unsigned char>(std::lround(b / a));
      }
      out[3] = static_cast<unsigned char>(std::lround(255.0 * a / (kSamples * kSamples)));
    }
  }
  return rgba;
}

std::vector<unsigned char> encode(const std::vector<unsigned char>& rgba, int side = kSize) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::vector<unsigned char> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

// The drawing shrunk by a whole factor, averaging each block with its alpha so that
// transparent pixels lend no colour to the edge.
std::vector<unsigned char> shrink(const std::vector<unsigned char>& rgba, int size) {
  const int f = kSize / size;
  std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = y * f; sy < (y + 1) * f; ++sy) {
        for (int sx = x * f; sx < (x + 1) * f; ++sx) {
          const unsigned char* p = &rgba[(static_cast<size_t>(sy) * kSize + sx) * 4];
          r += p[0] * p[3], g += p[1] * p[3], b += p[2] * p[3], a += p[3];
        }
      }
      unsigned char* o = &out[(static_cast<size_t>(y) * size + x) * 4];
      if (a > 0) {
        o[0] = static_cast<unsigned char>(std::lround(r / a));
        o[1] = static_cast<unsigned char>(std::lround(g / a));
        o[2] = static_cast<unsigned char>(std::lround(b / a));
      }
      o[3] = static_cast<unsigned char>(std::lround(a / (f * f)));
    }
  }
  return out;
}

// An .ico with PNG images (read by Windows since Vista) in the sizes the shell asks for.
bool writeIco(const char* path, const std::vector<unsigned char>& rgba) {
  std::vector<std::vector<unsigned char>> images;
  for (int size : {16, 32, 64, 256}) {
    images.push_back(size == kSize ? encode(rgba) : encode(shrink(rgba, size), size));
    if (images.back().empty()) return false;
  }
  std::vector<unsigned char> ico;
  auto put16 = [&](unsigned v) { ico.push_back(v & 0xff), ico.push_back((v >> 8) & 0xff); };
  auto put32 = [&](size_t v) { put16(v & 0xffff), put16((v >> 16) & 0xffff); };
  put16(0), put16(1), put16(static_cast<unsigned>(images.size()));
  size_t offset = 6 + 16 * images.size();
  for (const auto& png : images) {
    const int size = png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19];  // IHDR width
    ico.push_back(static_cast<unsigned char>(size & 0xff));                   // 256 is written as 0
    ico.push_back(static_cast<unsigned char>(size & 0xff));
    ico.push_back(0), ico.push_back(0);
    put16(1), put16(32), put32(png.size()), put32(offset);
    offset += png.size();
  }
  for (const auto& png : images) ico.insert(ico.end(), png.begin(), png.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_icon OUT.png OUT.cpp [OUT.ico]\n");
    return 2;
  }
  const std::vector<unsigned char> rgba = draw();
  const std::vector<unsigned char> png = encode(rgba);
  if (png.empty()) {
    std::fprintf(stderr, "make_icon: PNG encoding failed\n");
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (argc == 4 && !writeIco(argv[3], rgba)) {
    std::fprintf(stderr, "make_icon: writing %s failed\n", argv[3]);
    return 1;
  }
  std::ofstream src(argv[2]);
  src << "// Made by tools/make_icon.cpp at build time.\n"
         "#include \"ui/icon.h\"\n\n"
         "namespace ui {\n\nnamespace {\n\nconst unsigned char kIcon[] = {";
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 16 == 0) src << "\n   ";
    src << ' ' << static_cast<int>(png[i]) << ',';
  }
  src << "\n};\n\n}  // namespace\n\n"
         "std::string_view builtinIcon() { return {reinterpret_cast<const char*>(kIcon), sizeof kIcon}; }\n\n"
         "}  // namespace ui\n";
  return src ? 0 : 1;
}
