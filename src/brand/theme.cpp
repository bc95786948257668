/*
 * Turns a zipped theme pack into the colours, name and icon of the program, and keeps the stored
 * pack current. Packs from every source go through parsePack, which checks format and company.
 * loadWith chooses between the built-in pack and "theme.zip"; checkFeedWith asks the server for a
 * newer one, checks it and replaces that file. The two halves share no state in memory: a new pack
 * takes effect when loadWith next reads the file.
 */
#include "brand/theme.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <cmath>
#include <map>

#include "base/atomicfile.h"
#include "base/file.h"
#include "base/jsonread.h"
#include "base/path.h"
#include "base/utf8.h"
#include "brand/ziputil.h"

namespace brand {

namespace json = boost::json;

// With a channel of 12 in a, 28 in b and t = 0.35 the sum is 7.8 + 9.8 = 17.6, stored as 17. The
// lower test is written as a negation so that NaN also ends up as 0.
Color Mix(Color a, Color b, float t) {
  auto channel = [t](uint8_t x, uint8_t y) -> uint8_t {
    const float bt = static_cast<float>(y) * t;
    const float at = static_cast<float>(x) * (1.0f - t);
    const float v = bt + at;
    // Converting an out-of-range float is undefined; callers pass t in [0, 1] anyway.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
  };
  return Color{channel(a.R, b.R), channel(a.G, b.G), channel(a.B, b.B), 255};
}

std::optional<Color> parseColor(std::string_view text) {
  std::string s = base::trimSpace(text);
  // v is a view into s, so s has to stay alive until the digits are read.
  std::string_view v = s;
  // Only one "#" is dropped: "##12345" still has six characters afterwards, but fails at the
  // second "#".
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  if (v.size() != 6) return std::nullopt;
  uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    int hi = 0, lo = 0;
    auto digit = [](char c, int& out) {
      if (c >= '0' && c <= '9')
        out = c - '0';
      else if (c >= 'a' && c <= 'f')
        out = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        out = c - 'A' + 10;
      else
        return false;
      return true;
    };
    if (!digit(v[2 * i], hi) || !digit(v[2 * i + 1], lo)) return std::nullopt;
    // "#1A2b3C" gives 1*16+10 = 26, 2*16+11 = 43 and 3*16+12 = 60.
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{bytes[0], bytes[1], bytes[2], 255};
}

namespace {

// The contents of theme.json before they are judged. schema starts at 0, so a record without that
// key is refused by parsePack. The transparent comparison lets colors be searched with a
// string_view without building a string.
struct PackInfo {
  int64_t schema = 0;
  int64_t version = 0;
  std::string companyID;
  std::string companyName;
  std::map<std::string, std::string, std::less<>> colors;
  std::string iconMember;
};

// Unknown keys are ignored and missing ones keep the defaults of PackInfo, but one known key of
// the wrong type rejects the whole record.
std::optional<PackInfo> decodeThemeJSON(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::nullopt;
  PackInfo p;
  if (v.is_null()) return p;  // decodes to nothing; the schema check refuses it
  if (!v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  if (!base::readInt64(o, "schema", p.schema) || !base::readInt64(o, "version", p.version)) return std::nullopt;
  const json::object* company = nullptr;
  if (!base::readObject(o, "company", company)) return std::nullopt;
  if (company &&
      (!base::readString(*company, "id", p.companyID) || !base::readString(*company, "name", p.companyName))) {
    return std::nullopt;
  }
  const json::object* base = nullptr;
  if (!base::readObject(o, "base", base)) return std::nullopt;
  if (base) {
    for (const auto& kv : *base) {
      // A null colour counts as absent. A value that is not a string rejects the pack, whereas a
      // string that is no colour only costs that one slot later on.
      if (kv.value().is_null()) continue;
      if (!kv.value().is_string()) return std::nullopt;
      p.colors[std::string(kv.key())] = std::string(kv.value().get_string());
    }
  }
  const json::object* programs = nullptr;
  if (!base::readObject(o, "programs", programs)) return std::nullopt;
  if (programs) {
    for (const auto& kv : *programs) {
      if (kv.value().is_null()) continue;
      if (!kv.value().is_object()) return std::nullopt;
      std::string png;
      // The type of "png" is checked for each program listed, even though only the entry for this
      // program is used.
      if (!base::readString(kv.value().get_object(), "png", png)) return std::nullopt;
      if (kv.key() == "Tarnwick") p.iconMember = png;
    }
  }
  return p;
}

}  // namespace

base::Result<Theme> parsePack(std::string_view zipBytes, std::string_view companyID) {
  auto zip = openZipMemory(zipBytes);
  if (!zip) return base::fail(zip.error());
  auto text = readZipMember(zip->get(), "theme.json", kPackMemberLimit);
  if (!text) return base::fail(text.error());
  auto info = decodeThemeJSON(*text);
  if (!info || info->schema != 1) return base::fail("unbekanntes Theme-Format");
  if (info->companyID != companyID) return base::fail("Theme gehört zu einer anderen Firma");

  Theme t;
  // The default is set first, so a missing or unreadable colour leaves a usable one and the pack
  // is still accepted.
  auto slot = [&](std::string_view key, Color& c, Color def) {
    c = def;
    auto it = info->colors.find(key);
    if (it == info->colors.end()) return;
    if (auto parsed = parseColor(it->second)) c = *parsed;
  };
  Palette& p = t.Palette;
  slot("bg", p.Bg, DefaultPalette.Bg);
  slot("surface", p.Surface, DefaultPalette.Surface);
  slot("line", p.Line, DefaultPalette.Line);
  slot("text", p.Text, DefaultPalette.Text);
  slot("text_dim", p.TextDim, DefaultPalette.TextDim);
  slot("accent", p.Accent, DefaultPalette.Accent);
  slot("accent2", p.Accent2, DefaultPalette.Accent2);
  slot("accent3", p.Accent3, DefaultPalette.Accent3);
  // This colour is not read from the pack but derived, so it has to follow the slots for surface
  // and line. The default values of those two give (17, 26, 43).
  p.Surface2 = Mix(p.Surface, p.Line, 0.35f);
  t.CompanyName = info->companyName;
  t.Version = info->version;
  if (!info->iconMember.empty()) {
    // A missing or broken icon leaves the built-in one; the pack still counts.
    if (auto icon = readZipMember(zip->get(), info->iconMember, kPackMemberLimit)) t.Icon = std::move(*icon);
  }
  return t;
}

base::Result<Theme> parsePack(std::string_view zip) { return parsePack(zip, BuildEdition().CompanyID); }

Theme loadWith(const Edition& edition, const std::string& dataDir) {
  if (!edition.CompanyActive()) return Theme{};
  std::optional<Theme> candidate;
  if (edition.BuiltinPack) {
    // A pack that cannot be parsed is passed over without a message, here and for the stored file
    // below.
    if (auto t = parsePack(*edition.BuiltinPack, edition.CompanyID)) candidate = std::move(*t);
  }
  // Without a data folder there is no downloaded pack; "theme.zip" in whatever the working
  // directory happens to be is not one.
  if (!dataDir.empty()) {
    if (auto bytes = base::readFile(base::joinPath(dataDir, "theme.zip"))) {
      if (auto t = parsePack(*bytes, edition.CompanyID)) {
        // The stored pack must be strictly newer: with a built-in version 5, a stored 5 loses and
        // a stored 6 wins. If the built-in pack is missing or invalid, any valid stored one is
        // taken.
        if (!candidate || t->Version > candidate->Version) candidate = std::move(*t);
      }
    }
  }
  return candidate.value_or(Theme{});
}

Theme Load(const std::string& dataDir) { return loadWith(BuildEdition(), dataDir); }

// out is written only at the very end, so on failure it keeps its previous contents.
base::Status getJSON(const base::Context& ctx, HttpClient& client, const std::string& address, Feed& out) {
  auto res = client.Get(ctx, address);
  if (!res) return base::fail(res.error());
  HttpResponse& r = **res;
  if (r.Status() != 200) return base::fail(fmt::format("{}: {}", address, r.StatusText()));

  // One JSON value from at most the first 4 MiB; whatever follows it is not read.
  json::stream_parser parser;
  std::vector<char> buf(64 * 1024);
  size_t total = 0;
  json::error_code ec;
  while (!parser.done()) {
    if (total >= kFeedLimit) break;
    // Asking for no more than the remainder makes the limit exact, whatever sizes the earlier
    // reads returned.
    auto n = r.Read(buf.data(), std::min(buf.size(), kFeedLimit - total));
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    total += *n;
    parser.write_some(buf.data(), *n, ec);
    if (ec) return base::fail(fmt::format("{}: ungültiges JSON", address));
  }
  // An object is complete at its closing brace, but a bare number could go on and is complete only
  // once finish is called. A value that was cut off fails here.
  if (!parser.done()) {
    parser.finish(ec);
    if (ec || !parser.done()) return base::fail(fmt::format("{}: ungültiges JSON", address));
  }
  json::value v = parser.release();
  Feed f;
  // A null body leaves the defaults in place; its size of 0 then makes checkFeedWith ignore the
  // record.
  if (!v.is_null()) {
    if (!v.is_object()) return base::fail(fmt::format("{}: unerwartetes JSON", address));
    const json::object& o = v.get_object();
    if (!base::readInt64(o, "version", f.Version) || !base::readString(o, "pack", f.Pack) ||
        !base::readString(o, "sha256", f.Sha256) || !base::readInt64(o, "size", f.Size)) {
      return base::fail(fmt::format("{}: unerwartetes JSON", address));
    }
  }
  out = std::move(f);
  return {};
}

FeedCheck checkFeedWith(const base::Context& ctx, const Edition& edition, HttpClient& client,
                        const std::string& dataDir, int64_t currentVersion) {
  if (!edition.CompanyActive()) return {};
  Feed feed;
  // The path is appended directly, so CompanyServer has to end with a slash.
  if (auto st = getJSON(ctx, client, edition.CompanyServer + "theme/theme.json", feed); !st) {
    return {0, base::fail(st.error())};
  }
  // A record that is not newer or not usable ends the check without an error, just as if there
  // were no update.
  if (feed.Version <= currentVersion || !feed.Pack.starts_with("https://") || feed.Size < 1 ||
      feed.Size > kPackSizeLimit) {
    return {};
  }
  std::string bytes;
  {
    // The status is not looked at: a body that is not the pack fails the checks below.
    auto res = client.Get(ctx, feed.Pack);
    if (!res) return {0, base::fail(res.error())};
    // The extra byte exposes a body that is too long: at most 41943040 bytes can be announced, so
    // reading 41943041 never matches feed.Size.
    auto body = (*res)->ReadAtMost(static_cast<size_t>(kPackSizeLimit) + 1);
    if (!body) return {0, base::fail(body.error())};
    bytes = std::move(*body);
  }
  if (static_cast<int64_t>(bytes.size()) != feed.Size || !equalHex(sha256Hex(bytes), feed.Sha256)) {
    return {0, base::fail("Theme-Paket beschädigt")};
  }
  auto pack = parsePack(bytes, edition.CompanyID);
  // The pack must carry the announced version. If a pack 6 were stored as 7, a caller that passes
  // the loaded version would see 7 as newer and fetch it again at each check.
  if (!pack || pack->Version != feed.Version) return {0, base::fail("Theme-Paket ungültig")};

  const std::string final = base::joinPath(dataDir, "theme.zip");
  // The bytes go into a temporary file first, so a failed write leaves the existing "theme.zip" in
  // place.
  auto tmp = base::writeTemp(final, bytes, 0600);
  if (!tmp) return {0, base::fail(tmp.error())};
  return {feed.Version, base::replaceWith(*tmp, final)};
}

FeedCheck CheckFeed(const base::Context& ctx, const std::string& dataDir, int64_t currentVersion) {
  const Edition& edition = BuildEdition();
  if (!edition.CompanyActive()) return {};  // no request at all
  HttpOptions options;
  // The limit applies to each request, and a check can make two: the feed record and the pack.
  options.Timeout = std::chrono::seconds(30);
  HttpClient client(options);
  return checkFeedWith(ctx, edition, client, dataDir, currentVersion);
}

}  // namespace brand
