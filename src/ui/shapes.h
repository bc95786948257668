#pragma once
// The geometry behind the kit's avatar and logo, apart from drawing so it can be
// checked without a toolkit context.

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Which accent an avatar uses (0, 1, 2) and the letter it shows.
int avatarColorIndex(std::string_view name);
std::string avatarLetter(std::string_view name);
// The concave paper-plane mark, as fractions of the side.
std::vector<ImVec2> logoPolygon();
// Ear clipping of a simple polygon; gives index triples.
std::vector<int> triangulate(const std::vector<ImVec2>& poly);

}  // namespace ui
