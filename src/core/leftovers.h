#pragma once
// Hidden ".tarnwick-<16 hex digits>.part" files that a receiver killed during an upload
// left in the save folder.

#include <chrono>
#include <set>
#include <string>
#include <string_view>

namespace core {

// A file unchanged for this long belongs to no upload: the receiver gives up on an idle
// sender after two minutes.
inline constexpr std::chrono::hours kLeftoverAge{1};

// True exactly for the names the receiving side gives its temporary files.
bool isPartName(std::string_view name);

// Removes the regular files in folder with such a name that have not changed for
// kLeftoverAge before now; links are never followed, and the kept parts (full paths) of
// uploads that may still resume stay. Returns how many went; a folder that cannot be read
// removes nothing.
size_t RemoveLeftovers(const std::string& folder, std::chrono::system_clock::time_point now,
                       const std::set<std::string>& kept = {});

}  // namespace core
