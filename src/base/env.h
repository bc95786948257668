#pragma once
// The process's environment.

#include <optional>
#include <string>

namespace base {

// An environment variable as UTF-8; nothing when it is unset.
std::optional<std::string> envVar(const char* name);

}  // namespace base
