#pragma once
// How numbers and device kinds read on screen, in German.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/units.h"

namespace ui {

using base::humanSize;
std::string osLabel(std::string_view os, std::string_view dev);
std::string plural(int64_t n, std::string_view singular, std::string_view pluralWord);
// The first n characters of text, and " …" when there are more. Reads no more of a
// long text than it shows.
std::string preview(std::string_view text, size_t n);

}  // namespace ui
