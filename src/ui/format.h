#pragma once
// How numbers and device kinds read on screen, in German.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/units.h"

namespace ui {

using base::humanSize;
std::string osLabel(std::string_view os, std::string_view dev);
// The count with its word: "1 Datei", "1.234 Dateien".
std::string plural(int64_t n, std::string_view singular, std::string_view pluralWord);
// A count with points between groups of three digits: 1.234.567.
std::string grouped(int64_t n);
// Names joined the German way: "Anna", "Anna und Bernd", "Anna, Bernd und Carla".
std::string nameList(const std::vector<std::string>& names);
// How long a text is, in characters and lines: "Der Text hat 1.234 Zeichen in 3 Zeilen."
std::string textLength(std::string_view text);
// The first n characters of text, and " …" when there are more. Reads no more of a
// long text than it shows.
std::string preview(std::string_view text, size_t n);

}  // namespace ui
