#pragma once
// Names of received files: an offered name never steers where a file lands, and
// an existing file is never replaced.

#include <string>
#include <string_view>

#include "base/error.h"

namespace core {

// A plain, non-empty file name valid on Linux and Windows alike.
std::string SafeName(std::string_view name);

// The highest n that UniquePath tries.
inline constexpr unsigned kMaxNumberedName = 10000;

// folder/name when nothing exists there, else folder/"stem (n).ext" with the
// smallest free n in 2..kMaxNumberedName; past that the search fails. An existence
// test that fails for another reason than a missing entry (a name too long for the
// file system) ends the search with that error.
base::Result<std::string> UniquePath(const std::string& folder, const std::string& name);

// Moves the finished file tmpPath to a free name for `name` in folder without ever
// replacing an existing file, also when others place files of the same name at the
// same moment. Returns the final path.
base::Result<std::string> placeFile(const std::string& tmpPath, const std::string& folder, const std::string& name);

}  // namespace core
