#pragma once
// How numbers and device kinds read on screen, in German.

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

std::string humanSize(int64_t n);
std::string osLabel(std::string_view os, std::string_view dev);
std::string plural(int64_t n, std::string_view singular, std::string_view pluralWord);

}  // namespace ui
