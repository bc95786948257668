#pragma once
// The built-in program icon: the paper-plane mark in the default palette, a 256 × 256
// RGBA PNG made at build time by tools/make_icon.cpp.

#include <string_view>

namespace ui {

std::string_view builtinIcon();

}  // namespace ui
