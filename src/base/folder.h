#pragma once
// Folders: made with their parents, and their names made lasting.

#include <string>

#include "base/error.h"

namespace base {

// Creates dir and its missing parents with the given permissions.
Status makeDirs(const std::string& dir, unsigned permissions);

// Makes the names in dir (renames into it) survive a power cut. On Windows a rename
// that writes through is on disk already: nothing to do there.
Status syncDir(const std::string& dir);

}  // namespace base
