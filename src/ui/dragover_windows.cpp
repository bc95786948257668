// Windows: SDL takes drops through WM_DROPFILES, which says nothing before the drop;
// the hint shows at the drop.
#include "ui/dragover.h"

namespace ui {

std::optional<bool> dragOver(const SDL_SysWMmsg&) { return std::nullopt; }

void guardDragSources() {}

}  // namespace ui
