#pragma once
// The built-in font, Inter, in the weights and sizes the kit uses.

#include <imgui.h>

#include <vector>

namespace ui {

enum class Weight { Regular, SemiBold, Bold };

// The fonts of one atlas: each weight at each pixel size the kit uses.
class Fonts {
 public:
  // Adds the embedded faces to atlas for the given density and builds it; needs no
  // toolkit context, so it may run beside the window's creation.
  void build(ImFontAtlas& atlas, float density);
  ImFont* get(Weight w, float sizePx) const;

 private:
  struct Entry {
    Weight w;
    float px;
    ImFont* font;
  };
  std::vector<Entry> fonts_;
};

}  // namespace ui
