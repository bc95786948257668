#pragma once
// Sizes as people read them, in German ("1,5 MB"): on screen and in the texts one device
// sends another.

#include <cstdint>
#include <string>

namespace base {

std::string humanSize(int64_t n);

}  // namespace base
