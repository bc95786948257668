#pragma once
// A label style: what to draw; the kit measures and lays it out.

#include <string>

#include "brand/theme.h"
#include "ui/fonts.h"

namespace ui {

using Color = brand::Color;

struct Label {
  float sizeSp = 14;
  std::string text;
  Color color;
  Weight weight = Weight::Regular;
  int maxLines = 0;  // 0: no limit
  bool centred = false;
};

// The label cut to one line with a trailing "…" when it does not fit.
inline Label oneLine(Label l) {
  l.maxLines = 1;
  return l;
}

}  // namespace ui
