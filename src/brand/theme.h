#pragma once
// The company theme pack: the palette of the user interface, the company name and the
// icon, built into a company edition and refreshed from its company server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "brand/edition.h"
#include "brand/httpclient.h"

namespace brand {

// Four 8-bit channels, not premultiplied.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Palette {
  Color Bg, Surface, Surface2, Line, Text, TextDim, Accent, Accent2, Accent3;
  friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette DefaultPalette{
    .Bg = {5, 9, 18, 255},
    .Surface = {12, 18, 32, 255},
    .Surface2 = {18, 26, 44, 255},
    .Line = {28, 42, 66, 255},
    .Text = {232, 238, 246, 255},
    .TextDim = {135, 148, 168, 255},
    .Accent = {0, 229, 255, 255},
    .Accent2 = {124, 77, 255, 255},
    .Accent3 = {255, 43, 214, 255},
};

// The effective look.
struct Theme {
  brand::Palette Palette = DefaultPalette;
  std::string CompanyName;
  int64_t Version = 0;
  std::string Icon;  // PNG bytes; empty: the built-in icon
};

// A record of the company server's feed, "theme/theme.json".
struct Feed {
  int64_t Version = 0;
  std::string Pack;    // address of the pack
  std::string Sha256;  // hexadecimal, any case
  int64_t Size = 0;
};

// What CheckFeed did: the version of a newly stored pack (0 when nothing was stored)
// and whether all went well or the error; a version comes with an error when the pack
// was written but not renamed.
struct FeedCheck {
  int64_t Version = 0;
  base::Status Outcome;
};

inline constexpr size_t kPackMemberLimit = 8 * 1024 * 1024;
inline constexpr int64_t kPackSizeLimit = 40 * 1024 * 1024;
inline constexpr size_t kFeedLimit = 4 * 1024 * 1024;

// b·t + a·(1−t) per colour channel in single precision, cut toward zero; alpha 255.
Color Mix(Color a, Color b, float t);

// "#RRGGBB" or "RRGGBB" with optional white space around it; anything else is invalid.
std::optional<Color> parseColor(std::string_view text);

// Reads a theme pack (zip bytes) that must belong to the given company.
base::Result<Theme> parsePack(std::string_view zip, std::string_view companyID);
// The same for the company of this build.
base::Result<Theme> parsePack(std::string_view zip);

// The theme of this build: the default theme in the ordinary edition, else the newest
// valid pack of the built-in one and "theme.zip" in dataDir. Never fails.
Theme Load(const std::string& dataDir);
Theme loadWith(const Edition& edition, const std::string& dataDir);

// Fetches a newer pack from the company server into dataDir/"theme.zip" (active only in a
// company edition); it takes effect at the next start.
FeedCheck CheckFeed(const base::Context& ctx, const std::string& dataDir, int64_t currentVersion);
FeedCheck checkFeedWith(const base::Context& ctx, const Edition& edition, HttpClient& client,
                        const std::string& dataDir, int64_t currentVersion);

// GET address and decode one JSON feed record from the first 4 MiB of the body.
base::Status getJSON(const base::Context& ctx, HttpClient& client, const std::string& address, Feed& out);

}  // namespace brand
