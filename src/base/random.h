#pragma once
// Random names from the system's strong source.

#include <cstddef>
#include <string>

namespace base {

// n random bytes from the system's strong source, as lowercase hex (2n characters).
std::string randomHex(size_t n);

}  // namespace base
