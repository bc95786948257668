#pragma once
// Whether a folder is the user's own, so that nobody can plant or swap files in it.

#include <string>

#include "base/error.h"

namespace base {

// Refuses a folder that another user owns or that others may write ("<dir> gehört einem
// anderen Benutzer"): files in it could be planted or swapped. A folder that does not exist
// is fine; whoever creates it makes it owner-only. Write access for the user's own
// private group (same name, no other members) counts as the user's.
Status checkPrivateDir(const std::string& dir);
bool isPrivateGroup(unsigned gid);

}  // namespace base
