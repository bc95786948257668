// The part of base::File that is the same on every system.
#include "base/file.h"

#include "base/fileutil.h"

namespace base {

Result<File> File::createUnique(const std::string& stem, std::string_view suffix, unsigned mode) {
  // 64 random bits: a second try means someone planted names; a few tries are plenty.
  for (int attempt = 0;; ++attempt) {
    auto f = create(stem + randomHex(8) + std::string(suffix), mode);
    if (f || !f.error().is(ErrorKind::Exists) || attempt == 7) return f;
  }
}

}  // namespace base
