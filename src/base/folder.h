#pragma once
// Folders: made with their parents, and their names made lasting.

#include <string>

#include "base/error.h"

namespace base {

// Creates dir and its missing parents with the given permissions.
Status makeDirs(const std::string& dir, unsigned permissions);

// Creates the folder dir (its parent must exist). False, and nothing made, when anything
// is there already: a file, a folder or a link.
Result<bool> makeNewDir(const std::string& dir);

// Succeeds when dir is a folder itself, not a link to one (nor, on Windows, a junction
// or another reparse point).
Status checkPlainDir(const std::string& dir);

// Removes dir when it is empty; anything else stays, without an error.
void removeIfEmpty(const std::string& dir);

// Makes the names in dir (renames into it) survive a power cut. On Windows a rename
// that writes through is on disk already: nothing to do there.
Status syncDir(const std::string& dir);

}  // namespace base
