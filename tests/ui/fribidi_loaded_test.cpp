// FriBidi loaded at run time (the portable program's way) orders like the linked one.

#include <fribidi.h>
#include <gtest/gtest.h>

#include <vector>

TEST(FribidiLoaded, HebrewInGermanLine) {
  // "ab שלום cd": the Hebrew word is at level 1 in a left-to-right paragraph.
  const std::vector<FriBidiChar> text = {'a', 'b', ' ', 0x05E9, 0x05DC, 0x05D5, 0x05DD, ' ', 'c', 'd'};
  const auto n = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 9);
  fribidi_get_bidi_types(text.data(), n, types.data());
  fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
  FriBidiParType dir = FRIBIDI_PAR_ON;
  ASSERT_NE(fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data()), 0)
      << "libfribidi.so.0 did not load";
  EXPECT_FALSE(FRIBIDI_IS_RTL(dir));
  const std::vector<FriBidiLevel> want = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(levels, want);
  // A Hebrew paragraph is right to left.
  dir = FRIBIDI_PAR_ON;
  ASSERT_NE(fribidi_get_par_embedding_levels_ex(types.data() + 3, brackets.data() + 3, 4, &dir, levels.data()), 0);
  EXPECT_TRUE(FRIBIDI_IS_RTL(dir));
}
