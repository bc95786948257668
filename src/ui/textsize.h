#pragma once
// Text measuring: every measurement of the kit and the screens goes through here.

#include <imgui.h>

#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The size of text in one font. With maxWidth it stops before the glyph that would
// reach it and, if asked, tells where (rest).
ImVec2 textSize(ImFont* f, float sizePx, std::string_view text, float maxWidth = FLT_MAX, const char** rest = nullptr);
// The first line of text, cut to fit width with a trailing "…" when anything is left
// out. Only a bounded prefix is ever looked at, so the cost does not depend on the
// text's length.
std::string ellipsize(ImFont* f, float sizePx, std::string_view text, float width);
// text broken into lines no wider than width (hard breaks kept); with a limit, it
// stops after limit + 1 lines, enough to tell that the text was cut.
std::vector<std::string> wrapLines(ImFont* f, float px, const std::string& text, float width, int limit);

}  // namespace ui
