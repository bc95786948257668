#pragma once
// Names of received files: an offered name never steers where a file lands, and
// an existing file is never replaced.

#include <string>
#include <string_view>

#include "base/error.h"

namespace core {

// A plain, non-empty file name valid on Linux and Windows alike.
std::string SafeName(std::string_view name);

// Folder structure in an offer ('/'-separated paths below the save folder).
inline constexpr size_t kMaxDirDepth = 32;         // folders in a row, the top one included
inline constexpr size_t kMaxSegmentBytes = 240;    // one folder name, with room for " (n)" under 255
inline constexpr size_t kMaxRelativePath = 240;    // UTF-16 units of "top/.../name"
inline constexpr size_t kMaxDirBytes = 16 * 1024;  // an offered path longer than this is not even read

// One offered folder name made safe as SafeName does for files, a backslash or slash
// inside becoming "_", and cut to kMaxSegmentBytes; "Ordner" when nothing is left.
std::string SafeSegment(std::string_view segment);

// An offered folder path with every segment made safe, or why the whole offer is refused
// (a German text): absolute paths and drives, empty segments, "." and "..", more than
// kMaxDirDepth segments, more than kMaxRelativePath units once safe. "" stays "".
base::Result<std::string> SafeDir(std::string_view dir);

// The length of s as Windows counts it in paths (UTF-16 units).
size_t pathUnits(std::string_view s);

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
