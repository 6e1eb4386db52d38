#include "screen/glyphs.h"

#include "screen/vga.h"

namespace {

// Rows 8 to 12 of each glyph over columns 3 to 13; '#' is colour 1. Every
// other byte of a record is 0.
constexpr int kArtFirstRow = 8;
constexpr int kArtRows = 5;
constexpr int kArtFirstColumn = 3;
constexpr int kArtColumns = 11;

constexpr const char* GlyphArtTable[kGlyphCount][kArtRows] = {
    {"##########.", "##......##.", "##########.", "##......##.", "##......##."},  // A
    {"#########..", "##.....##..", "##....##...", "##.....##..", "#########.."},  // B
    {"##########.", "##.........", "##.........", "##.........", "##########."},  // C
    {"#########..", "##......##.", "##......##.", "##......##.", "#########.."},  // D
    {"##########.", "##.........", "######.....", "##.........", "##########."},  // E
    {"##########.", "##.........", "######.....", "##.........", "##........."},  // F
    {"##########.", "##.........", "##..######.", "##......##.", "##########."},  // G
    {"##......##.", "##......##.", "##########.", "##......##.", "##......##."},  // H
    {"....###....", "....###....", "....###....", "....###....", "....###...."},  // I
    {"......##...", "......##...", "......##...", ".##...##...", "..######..."},  // J
    {"##...####..", "##.####....", "#####......", "##.####....", "##...####.."},  // K
    {"##.........", "##.........", "##.........", "##.........", "##########."},  // L
    {"####..####.", "##.####.##.", "##......##.", "##......##.", "##......##."},  // M
    {"#.########.", "###.....##.", "##......##.", "##......##.", "##......##."},  // N
    {"##########.", "##......##.", "##......##.", "##......##.", "##########."},  // O
    {"##########.", "##.......#.", "##########.", "##.........", "##........."},  // P
    {"##########.", "##.........", "##.........", "##.........", "##........."},  // R
    {".#########.", "##.........", "##########.", "........##.", "#########.."},  // S
    {"##########.", "....##.....", "....##.....", "....##.....", "....##....."},  // T
    {"##......##.", "##......##.", "##......##.", "##......##.", "##########."},  // U
    {"##......##.", "##......##.", "##......##.", ".###..###..", "...####...."},  // V
    {"##.......##", "##.......##", "##.......##", "###.###.###", "..#######.."},  // W
    {"##......##.", ".###..###..", "...####....", ".###..###..", "##......##."},  // X
    {"##......##.", "##......##.", "##########.", "........##.", "##########."},  // Y
    {"##########.", ".......###.", "..######...", "###........", "##########."},  // Z
};

struct GlyphFontImage {
  uint8_t Records[kGlyphCount][kGlyphBytes];
};

constexpr GlyphFontImage BuildGlyphFont() {
  GlyphFontImage image{};
  for (int glyph = 0; glyph < kGlyphCount; ++glyph) {
    for (int row = 0; row < kArtRows; ++row) {
      const char* art = GlyphArtTable[glyph][row];
      for (int column = 0; column < kArtColumns; ++column) {
        const int at = (kArtFirstRow + row) * kGlyphSize + kArtFirstColumn + column;
        image.Records[glyph][at] = art[column] == '#' ? 1 : 0;
      }
    }
  }
  return image;
}

constexpr GlyphFontImage GlyphFontData = BuildGlyphFont();

constexpr int kMaxTextLength = 255;
constexpr uint16_t kGlyphAdvance = 17;

}  // namespace

const uint8_t (&GlyphFont)[kGlyphCount][kGlyphBytes] = GlyphFontData.Records;

int GlyphIndex(char character) {
  if (character >= 'A' && character <= 'P') return character - 'A';
  if (character >= 'R' && character <= 'Z') return character - 'A' - 1;
  return -1;
}

void WriteGlyphText(uint16_t y_origin, uint16_t x_origin, const char* text) {
  // The working cell carries its content from one character to the next, so
  // a character without a glyph repeats the previous shape. It starts empty.
  uint8_t GlyphCell[kGlyphSize][kGlyphSize] = {};
  uint16_t pen = 1;
  for (int i = 0; i < kMaxTextLength && text[i] != '\0'; ++i) {
    const char character = text[i];
    const int glyph = GlyphIndex(character);
    for (int j = 1; j <= kGlyphSize; ++j) {
      for (int k = 1; k <= kGlyphSize; ++k) {
        uint8_t& cell = GlyphCell[j - 1][k - 1];
        if (glyph >= 0) {
          cell = GlyphFont[glyph][(j - 1) * kGlyphSize + (k - 1)];
        } else if (character == ' ') {
          cell = 0;
        }
        if (cell != 0) {
          PutPixel(static_cast<uint16_t>(x_origin + pen + k), static_cast<uint16_t>(y_origin + j),
                   cell, BufferSegment);
        }
      }
    }
    pen = static_cast<uint16_t>(pen + kGlyphAdvance);
  }
}
