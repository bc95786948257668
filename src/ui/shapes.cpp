/*
 * Derives an avatar's colour and letter from a name, and holds the logo's outline with the means
 * to split a simple polygon into triangles. The avatar functions work on code points, not bytes.
 * The triangulation rests on one signed-area test, which gives the winding, the convex corners and
 * the points inside a triangle. No state is kept between calls.
 */
#include "ui/shapes.h"

#include <utf8proc.h>

#include <cstdint>

#include "base/utf8.h"

namespace ui {

int avatarColorIndex(std::string_view name) {
  uint32_t h = 0;
  // Unsigned, so a long name wraps around and the index stays in 0 to 2. "Ab" gives 65 * 31 + 98 =
  // 2113, and 2113 % 3 = 1.
  for (char32_t cp : base::decodeUtf8(name)) h = h * 31u + static_cast<uint32_t>(cp);
  return static_cast<int>(h % 3u);
}

std::string avatarLetter(std::string_view name) {
  const std::string t = base::trimSpace(name);
  if (t.empty()) return "?";
  // The first character as a reader sees it: a letter with its marks, an emoji with
  // its skin tone or joined parts.
  const std::u32string cps = base::decodeUtf8(t);
  std::string first;
  base::appendUtf8(first, cps.front());
  utf8proc_int32_t state = 0;
  for (size_t i = 1; i < cps.size(); ++i) {
    const auto before = static_cast<utf8proc_int32_t>(cps[i - 1]), now = static_cast<utf8proc_int32_t>(cps[i]);
    // A virama joins the consonants around it into one conjunct (a rule newer than
    // utf8proc's table).
    const bool conjunct =
        utf8proc_get_property(before)->combining_class == 9 && utf8proc_category(now) == UTF8PROC_CATEGORY_LO;
    // The break test stands first so that state advances for each pair, even where a conjunct
    // overrides the break.
    if (utf8proc_grapheme_break_stateful(before, now, &state) && !conjunct) break;
    base::appendUtf8(first, cps[i]);
  }
  return base::toUpper(first);
}

std::vector<ImVec2> logoPolygon() {
  return {{0.18f, 0.50f}, {0.82f, 0.22f}, {0.62f, 0.80f}, {0.48f, 0.60f}, {0.66f, 0.36f}, {0.40f, 0.56f}};
}

namespace {
float cross(ImVec2 o, ImVec2 a, ImVec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool inTriangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
  const float d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  // Holds for either winding; a point on an edge counts as inside.
  return !(neg && pos);
}
}  // namespace

std::vector<int> triangulate(const std::vector<ImVec2>& poly) {
  std::vector<int> idx(poly.size());
  for (size_t i = 0; i < poly.size(); ++i) idx[i] = static_cast<int>(i);
  float area = 0;
  for (size_t i = 0; i < poly.size(); ++i) area += cross(ImVec2(0, 0), poly[i], poly[(i + 1) % poly.size()]);
  // Makes convex corners positive below, whichever way the points run.
  const float sign = area > 0 ? 1.0f : -1.0f;
  std::vector<int> out;
  size_t guard = 0;
  while (idx.size() > 3 && guard++ < poly.size() * poly.size()) {
    bool cut = false;
    for (size_t i = 0; i < idx.size(); ++i) {
      const int a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i], c = idx[(i + 1) % idx.size()];
      if (sign * cross(poly[a], poly[b], poly[c]) <= 0) continue;  // reflex corner
      bool inside = false;
      for (int o : idx)
        if (o != a && o != b && o != c && inTriangle(poly[o], poly[a], poly[b], poly[c])) inside = true;
      if (inside) continue;
      out.insert(out.end(), {a, b, c});
      // The positions shift, so the search starts over. Each cut drops one point: six points end
      // as four triangles.
      idx.erase(idx.begin() + static_cast<long>(i));
      cut = true;
      break;
    }
    if (!cut) break;
  }
  if (idx.size() == 3) out.insert(out.end(), {idx[0], idx[1], idx[2]});
  return out;
}

}  // namespace ui
