// "settings.json" as read from the data folder.
// Invariants: reading never crashes; whatever loads serialises to a file that loads back
// to the same values, and that file is valid JSON (strict UTF-8) again.

#include <boost/json.hpp>

#include <string_view>

#include "check.h"
#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  config::Settings loaded;
  config::decodeInto(text, loaded);

  const std::string written = config::serialize(loaded);
  boost::json::error_code ec;
  (void)boost::json::parse(written, ec);
  FUZZ_CHECK(!ec);

  config::Settings again;
  config::decodeInto(written, again);
  FUZZ_CHECK(again == loaded);
  FUZZ_CHECK(config::serialize(again) == written);
  return 0;
}
