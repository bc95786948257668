#pragma once
// The built-in font, Inter, in the weights and sizes the kit uses, with glyphs it
// lacks taken from the system's fonts when a text first needs them.

#include <imgui.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/glyphpage.h"
#include "ui/shaping.h"

namespace ui {

enum class Weight { Regular, SemiBold, Bold };

// A system font that has some of the characters the built-in one lacks.
struct FallbackFace {
  std::string file;
  int index = 0;  // the face inside a collection
  std::vector<char32_t> chars;
  bool color = false;  // colour glyphs (emoji): for shaped text only, the atlas is monochrome
};
// The platform's font lookup: for each character the first usable face that has it;
// when that is a colour face, also the first monochrome one.
std::vector<FallbackFace> findFallbacks(const std::vector<char32_t>& chars);

// Notes the characters of text that font has no glyph for (called for every text measured).
void noteGlyphs(ImFont* font, std::string_view text);

// The fonts of one atlas: each weight at each pixel size the kit uses.
class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // Adds the embedded faces (and the system faces found so far) to atlas for the given
  // density and builds it; needs no toolkit context, so it may run beside the window's
  // creation.
  void build(ImFontAtlas& atlas, float density);
  ImFont* get(Weight w, float sizePx) const;
  // Adds the characters noted since the last call: from the built-in font when it
  // covers their block, else from the system's fonts; when some were added, rebuilds
  // the atlas and gives true (the texture must be renewed).
  bool addMissing(float density);

  // Text that needs bidi or shaping (needsShaping), in one of this atlas's fonts at px:
  // its glyphs, cut to width with "…" (cut: text is already shortened and ends with
  // "…" whatever its width), and drawn from the glyph page. Results are kept, since the
  // same labels come every frame. UI task only.
  const ShapedLine& shaped(ImFont* f, float px, std::string_view text);
  std::string ellipsized(ImFont* f, float px, std::string_view text, float width, bool cut);
  void drawShaped(ImDrawList* dl, ImFont* f, float px, ImVec2 pos, ImU32 color, std::string_view text);
  // The glyphs of shaped text; the window uploads the page as pageTexture.
  GlyphPage& page() { return page_; }
  ImTextureID pageTexture{};
  // The fonts the kit measures and draws with: the last ones built.
  static Fonts* active();

 private:
  struct Entry {
    Weight w;
    float px;
    ImFont* font;
  };
  // A system face merged into every size: the characters taken from it.
  struct Extra {
    std::set<char32_t> chars;
    std::vector<ImWchar> ranges;  // the same, as the toolkit's ranges
  };
  std::vector<Entry> fonts_;
  std::map<std::string, std::vector<char>> files_;       // system font files by path, each read once
  std::map<std::pair<std::string, int>, Extra> extras_;  // by file and face index
  std::set<char32_t> tried_;                             // looked up once, found or not
  // Characters of the built-in font beyond the start ranges, added as texts need them,
  // and the ranges the built-in faces are rasterised with (empty: the start ranges).
  std::set<char32_t> builtinChars_, builtinTried_;
  std::vector<ImWchar> builtinRanges_;

  // The faces shaped text uses: Inter's weights, then colour and other system faces.
  std::unique_ptr<FaceSet> faces_;
  int inter_[3] = {-1, -1, -1};
  std::vector<int> colorFaces_, monoFaces_;
  std::map<std::pair<std::string, int>, int> faceIds_;  // system face -> index in faces_
  GlyphPage page_;
  std::unordered_map<std::string, ShapedLine> shapedKept_;
  std::unordered_map<std::string, std::string> cutKept_;
  int interFace(ImFont* f) const;
  std::vector<int> order(int inter) const;
  int systemFace(const std::string& file, int index, bool color);
};

}  // namespace ui
