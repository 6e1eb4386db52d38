// The text writer: where each cell lands, what repeats the previous shape,
// and transparency over an existing picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screen/glyphs.h"
#include "screen/screen_machine.h"
#include "screen/vga.h"

namespace {

using Picture = std::vector<uint8_t>;

// Draws the lines into a cleared picture and returns its 64000 bytes.
Picture Draw(const std::vector<std::string>& lines, uint16_t y_origin, uint16_t x_origin) {
  screen_test::ScreenMachine m;
  uint16_t segment = 0;
  EXPECT_EQ(m.machine().Run([&] {
    AllocateBuffer();
    ClearBuffer();
    for (const std::string& line : lines) WriteGlyphText(y_origin, x_origin, line.c_str());
    segment = BufferSegment;
  }),
            0);
  Picture picture(64000);
  for (uint16_t offset = 0; offset < 64000; ++offset) picture[offset] = m.Byte(segment, offset);
  return picture;
}

// The picture that the glyph of `letter` in cell `cell` (from 1) gives.
void Stamp(Picture& picture, char letter, int cell, uint16_t y_origin, uint16_t x_origin) {
  const int glyph = GlyphIndex(letter);
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      const uint8_t value = GlyphFont[glyph][row * 16 + column];
      if (value == 0) continue;
      const int x = x_origin + 17 * (cell - 1) + 2 + column;
      const int y = y_origin + 1 + row;
      picture[static_cast<size_t>(320 * y + x)] = value;
    }
  }
}

TEST(WriteGlyphText, CellsAndRepeatedShapes) {
  struct Case {
    const char* text;
    const char* shapes;  // per cell: the letter drawn there, '.' for none
  };
  const Case cases[] = {
      {"", ""},
      {"A", "A"},
      {" A", ".A"},        // a space leaves its cell empty
      {"AQ", "AA"},        // Q has no glyph: the previous shape again
      {" 7", ".."},        // after a space a digit draws nothing
      {"Ba", "BB"},        // nor is a lower-case letter a glyph
      {"Z!.R#", "ZZZRR"},  // punctuation repeats too
      {"Q", "."},          // the cell starts empty in every call
      {"HI THERE", "HI.THERE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Picture expected(64000, 0);
    const std::string shapes = c.shapes;
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (shapes[i] != '.') Stamp(expected, shapes[i], static_cast<int>(i) + 1, 40, 1);
    }
    EXPECT_TRUE(Draw({c.text}, 40, 1) == expected);
  }
}

TEST(WriteGlyphText, SeventhCellOfATitleLine) {
  // Six spaces, then a W, the widest letter: it fills columns 108..118 and
  // rows 99..103, and nothing else lies left of the eighth cell.
  const Picture picture = Draw({"      WAVEFORM"}, 90, 1);
  int min_x = 320, max_x = -1, min_y = 200, max_y = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 1 + 17 * 7 + 2; ++x) {
      if (picture[static_cast<size_t>(320 * y + x)] == 0) continue;
      EXPECT_EQ(picture[static_cast<size_t>(320 * y + x)], 1);
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  EXPECT_EQ(min_x, 108);
  EXPECT_EQ(max_x, 118);
  EXPECT_EQ(min_y, 99);
  EXPECT_EQ(max_y, 103);
}

TEST(WriteGlyphText, LowestLongestLineStaysInsideThePicture) {
  // 18 letters at y origin 185: rows 194..198, last column 305.
  const Picture picture = Draw({"WWWWWWWWWWWWWWWWWW"}, 185, 1);
  int max_x = -1, min_y = 200, max_y = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (picture[static_cast<size_t>(320 * y + x)] == 0) continue;
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  EXPECT_EQ(max_x, 305);
  EXPECT_EQ(min_y, 194);
  EXPECT_EQ(max_y, 198);
}

TEST(WriteGlyphText, OverdrawKeepsTheFirstLineUnderTransparentBytes) {
  Picture expected(64000, 0);
  for (int cell = 1; cell <= 4; ++cell) {
    Stamp(expected, 'O', cell, 60, 1);
    Stamp(expected, 'X', cell, 60, 1);
  }
  EXPECT_TRUE(Draw({"OOOO", "XXXX"}, 60, 1) == expected);
}

}  // namespace
