// The font table: 25 capitals without Q, colour 1 only, every letter inside
// rows 8..12 and columns 3..13 of its cell, with the agreed shapes.
#include <gtest/gtest.h>

#include <string>

#include "screen/glyphs.h"

namespace {

// Draws the 11 columns of the letter box as text, so that a mismatch prints as a picture. The
// letter must be one that has a glyph, since GlyphIndex gives -1 for others and that is no valid
// record.
std::string GlyphRow(char letter, int row) {
  std::string art;
  for (int column = 3; column <= 13; ++column) {
    art += GlyphFont[GlyphIndex(letter)][row * 16 + column] != 0 ? '#' : '.';
  }
  return art;
}

// Letters after Q move down by one: R is 17 places after A but has record 16.
TEST(GlyphFont, RecordOrderSkipsQ) {
  EXPECT_EQ(GlyphIndex('A'), 0);
  EXPECT_EQ(GlyphIndex('P'), 15);
  EXPECT_EQ(GlyphIndex('Q'), -1);
  EXPECT_EQ(GlyphIndex('R'), 16);
  EXPECT_EQ(GlyphIndex('Z'), 24);
  // '@' and '[' are the direct neighbours of 'A' and 'Z', and \x80 is negative where char is
  // signed.
  for (char c : std::string(" a7.@[\x80")) EXPECT_EQ(GlyphIndex(c), -1) << int(c);
}

TEST(GlyphFont, ColourOneInsideTheLetterBoxOnly) {
  for (int glyph = 0; glyph < kGlyphCount; ++glyph) {
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; ++column) {
        const uint8_t value = GlyphFont[glyph][row * 16 + column];
        const bool inside = row >= 8 && row <= 12 && column >= 3 && column <= 13;
        EXPECT_TRUE(value == 0 || (value == 1 && inside))
            << "glyph " << glyph << " row " << row << " column " << column;
      }
    }
  }
}

// Adding up the values counts the set pixels only because each is 0 or 1, which the test before
// this one checks. The counts follow record order, so P's 27 is followed directly by R's 18.
TEST(GlyphFont, PixelCountOfEveryLetter) {
  const std::string letters = "ABCDEFGHIJKLMNOPRSTUVWXYZ";
  const int counts[kGlyphCount] = {32, 30, 26, 30, 30, 22, 34, 26, 15, 16, 29, 18, 28,
                                   26, 32, 27, 18, 32, 18, 26, 22, 28, 24, 30, 32};
  for (int i = 0; i < kGlyphCount; ++i) {
    int set = 0;
    for (uint8_t value : GlyphFont[GlyphIndex(letters[i])]) set += value;
    EXPECT_EQ(set, counts[i]) << letters[i];
  }
}

TEST(GlyphFont, DistinctiveRows) {
  struct Row {
    char letter;
    int row;
    const char* art;
  };
  // The first character stands for column 3 of the cell: the foot of the I, "....###....", sets
  // columns 7 to 9.
  const Row rows[] = {
      {'A', 8, "##########."},  {'B', 10, "##....##..."}, {'G', 10, "##..######."},
      {'I', 12, "....###...."}, {'J', 11, ".##...##..."}, {'K', 9, "##.####...."},
      {'M', 9, "##.####.##."},  {'N', 8, "#.########."},  {'P', 9, "##.......#."},
      {'S', 8, ".#########."},  {'V', 12, "...####...."}, {'W', 11, "###.###.###"},
      {'X', 10, "...####...."}, {'Y', 11, "........##."}, {'Z', 9, ".......###."},
  };
  for (const Row& r : rows) EXPECT_EQ(GlyphRow(r.letter, r.row), r.art) << r.letter << r.row;
}

}  // namespace
