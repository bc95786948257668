// Replacing a program file that the system keeps locked while it runs (Windows): it can
// be renamed but not overwritten. Portable, so that the fallback path is tested on Linux too.
#include <string>

#include "base/atomicfile.h"
#include "brand/update.h"

namespace brand {

namespace {

// base's renames: on Windows they wait out a scanner's brief hold on the new program
// and report the system's own words.
base::Status move(const std::string& from, const std::string& to) {
  auto moved = base::renameNoReplace(from, to);
  if (!moved) return base::fail(moved.error());
  if (!*moved) return base::fail(base::Error(to + " ist schon vorhanden", base::ErrorKind::Exists));
  return {};
}

}  // namespace

base::Status renameAside(const std::string& extracted, const std::string& program, int64_t now) {
  const std::string old = program + ".old-" + std::to_string(now);
  if (auto st = move(program, old); !st) return st;
  if (auto st = move(extracted, program); !st) {
    (void)move(old, program);
    return st;
  }
  return {};
}

}  // namespace brand
