// The company theme pack: a zip archive with "theme.json" and an optional icon.
// The first byte chooses the form: 0 takes the rest as the archive's bytes; anything else
// packs the rest (up to the first NUL) as "theme.json", and what follows as "icon.png",
// into a stored archive, so that the fuzzer works on the JSON directly.
// Invariants: reading never crashes or leaks; reading is deterministic; a pack that is taken
// belongs to the company asked for, has opaque colours, a Surface2 that lies between Surface
// and Line in every channel, and an icon within the member limit; a colour that reads back
// prints as the same colour.

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brand/theme.h"
#include "check.h"

namespace {

constexpr std::string_view kCompany = "fuzz";

// A zip archive (members stored, not compressed) built in memory.
std::string storedZip(const std::vector<std::pair<const char*, std::string_view>>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) return {};
  zip_source_keep(src);
  std::string out;
  if (zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err)) {
    bool ok = true;
    for (const auto& [name, bytes] : members) {
      zip_source_t* m = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
      const zip_int64_t idx = m ? zip_file_add(z, name, m, ZIP_FL_ENC_UTF_8) : -1;
      if (idx < 0) {
        zip_source_free(m);
        ok = false;
        break;
      }
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    if (ok && zip_close(z) == 0) {
      zip_stat_t st;
      if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
        out.resize(st.size);
        if (zip_source_read(src, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
        zip_source_close(src);
      }
    } else if (!ok) {
      zip_discard(z);
    }
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

bool between(uint8_t v, uint8_t a, uint8_t b) { return v >= std::min(a, b) && v <= std::max(a, b); }

bool opaque(const brand::Palette& p) {
  for (const brand::Color& c :
       {p.Bg, p.Surface, p.Surface2, p.Line, p.Text, p.TextDim, p.Accent, p.Accent2, p.Accent3}) {
    if (c.A != 255) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string zip;
  if (data[0] == 0) {
    zip.assign(rest);
  } else {
    const size_t nul = rest.find('\0');
    const std::string_view json = rest.substr(0, nul);
    std::vector<std::pair<const char*, std::string_view>> members{{"theme.json", json}};
    if (nul != std::string_view::npos) members.emplace_back("icon.png", rest.substr(nul + 1));
    zip = storedZip(members);
    FUZZ_CHECK(!zip.empty());

    // A colour that reads back prints as the same colour.
    if (auto c = brand::parseColor(json)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c->R, c->G, c->B);
      FUZZ_CHECK(brand::parseColor(hex) == c);
    }
  }

  auto theme = brand::parsePack(zip, kCompany);
  if (!theme) {
    FUZZ_CHECK(!theme.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(opaque(theme->Palette));
  const brand::Palette& p = theme->Palette;
  FUZZ_CHECK(between(p.Surface2.R, p.Surface.R, p.Line.R) && between(p.Surface2.G, p.Surface.G, p.Line.G) &&
             between(p.Surface2.B, p.Surface.B, p.Line.B));
  auto again = brand::parsePack(zip, kCompany);
  FUZZ_CHECK(again && again->Palette == p && again->Icon == theme->Icon && again->CompanyName == theme->CompanyName);
  FUZZ_CHECK(theme->Icon.size() <= brand::kPackMemberLimit);
  // A pack for one company is never taken for another.
  FUZZ_CHECK(!brand::parsePack(zip, "other"));
  return 0;
}
