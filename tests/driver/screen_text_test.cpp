// The words of the three screens keep the shape the show's layout needs:
// line lengths, leading spaces, the letters the font has, single spaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/show.h"

namespace {

struct LineShape {
  int line;
  size_t length;
  size_t leading_spaces;
  uint16_t y_origin;
};

constexpr LineShape kShapes[] = {
    {0, 14, 6, 90},  {1, 14, 0, 10},  {2, 14, 0, 35},  {3, 15, 0, 60},  {4, 17, 0, 85},
    {5, 15, 0, 110}, {6, 18, 0, 135}, {7, 16, 0, 160}, {8, 15, 0, 185}, {9, 15, 2, 90},
};

TEST(ScreenText, EveryLineHasItsLengthLeadingSpacesAndPosition) {
  for (const LineShape& shape : kShapes) {
    SCOPED_TRACE(shape.line);
    const std::string text = ScreenTextTable[shape.line];
    EXPECT_EQ(text.size(), shape.length);
    EXPECT_EQ(text.find_first_not_of(' '), shape.leading_spaces);
    EXPECT_EQ(ScreenLineYTable[shape.line], shape.y_origin);
  }
}

TEST(ScreenText, OnlyFontLettersAndSingleSpacesBetweenWords) {
  for (int line = 0; line < kScreenLineCount; ++line) {
    SCOPED_TRACE(line);
    const std::string text = ScreenTextTable[line];
    const size_t first = text.find_first_not_of(' ');
    ASSERT_NE(first, std::string::npos);
    // A line begins with a capital or a space, so the writer never draws
    // the cell's content from before the call.
    EXPECT_TRUE(text[0] == ' ' || (text[0] >= 'A' && text[0] <= 'Z'));
    EXPECT_NE(text.back(), ' ');
    for (size_t i = first; i < text.size(); ++i) {
      const char c = text[i];
      EXPECT_TRUE(c == ' ' || (c >= 'A' && c <= 'Z' && c != 'Q')) << "character " << i;
      if (c == ' ') {
        EXPECT_NE(text[i - 1], ' ') << "double space at " << i;
      }
    }
  }
}

TEST(ScreenText, TitleIsOneWordOfEightLetters) {
  const std::string title = ScreenTextTable[kTitleLine];
  EXPECT_EQ(title.substr(6).find(' '), std::string::npos);
  EXPECT_EQ(title.size() - 6, 8u);
}

}  // namespace
