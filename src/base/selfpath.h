#pragma once
// The running program's own file, for every place that needs it (data folder, update,
// desktop entry).

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The program file, with symbolic links resolved or not. After an update replaced the
// file while the program ran, this is still the name it was started under.
Result<std::string> programPath(bool resolveLinks);

// Linux: what /proc/self/exe says is the program when its file was deleted or replaced:
// the kernel appends " (deleted)". The mark is cut off when the file was deleted and a
// file exists at the name without it; otherwise link comes back as it is.
std::string liveProgramPath(std::string_view link, bool deleted, const std::function<bool(const std::string&)>& exists);

}  // namespace base
