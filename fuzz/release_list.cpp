// The release list "latest.json" as offerFromList reads it once its signature holds (the
// signature has its own target, manifest_sig).
// Invariants: nothing crashes or leaks; a refusal says why; an offer taken from a list is a
// newer build of this edition (a newer version, or the same one from another commit) with an
// "https://" address and a label; reading is deterministic; CompareVersions is antisymmetric
// and reflexive.

#include <string_view>

#include "brand/update.h"
#include "check.h"

namespace {

brand::Edition edition() {
  brand::Edition e;
  e.Version = "1.0.4";
  e.Commit = "0123456789abcdef";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  static const brand::Edition e = edition();
  auto res = brand::offerFromList(list, e);
  if (!res) {
    FUZZ_CHECK(!res.error().text().empty());
  } else if (*res) {
    const brand::Offer& o = **res;
    FUZZ_CHECK(o.URL.starts_with("https://"));
    const int cmp = brand::CompareVersions(o.Version, e.Version);
    FUZZ_CHECK(cmp > 0 || (cmp == 0 && o.Commit != e.Commit));
    FUZZ_CHECK(o.Key() == o.Version + "-" + o.Commit.substr(0, 7));
    FUZZ_CHECK(!o.Label.empty() || o.Version.empty());
    auto again = brand::offerFromList(list, e);
    FUZZ_CHECK(again && *again && (*again)->Key() == o.Key() && (*again)->URL == o.URL);
  }

  // Two version texts from the input: before and after its first NUL.
  const size_t nul = list.find('\0');
  const std::string_view a = list.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? std::string_view() : list.substr(nul + 1);
  FUZZ_CHECK(brand::CompareVersions(a, b) == -brand::CompareVersions(b, a));
  FUZZ_CHECK(brand::CompareVersions(a, a) == 0);
  return 0;
}
