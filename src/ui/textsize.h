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

// Draws one line of text with pos as its top left corner: reordered and shaped when
// it needs it, else the toolkit's own way. Every text of the kit and the screens is
// drawn through here.
void drawText(ImDrawList* dl, ImFont* f, float sizePx, ImVec2 pos, ImU32 color, std::string_view text);

}  // namespace ui
