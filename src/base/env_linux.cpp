/*
 * Copies getenv's value; a variable set to nothing gives an empty string.
 */
#include <cstdlib>

#include "base/env.h"

namespace base {

std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace base
