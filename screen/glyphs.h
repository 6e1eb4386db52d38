// The built-in 16 x 16 glyph font (capitals A to Z without Q) and the text
// writer that draws one line of it into the off-screen picture.
#pragma once

#include <cstdint>

inline constexpr int kGlyphCount = 25;
inline constexpr int kGlyphSize = 16;
inline constexpr int kGlyphBytes = kGlyphSize * kGlyphSize;

// 25 records of 16 rows x 16 colour bytes, row r column c at r * 16 + c,
// in the order A..P, R..Z. Byte 0 is transparent; every glyph uses colour 1.
extern const uint8_t (&GlyphFont)[kGlyphCount][kGlyphBytes];

// Record of a capital letter in GlyphFont, or -1 for any other character
// (Q included).
int GlyphIndex(char character);

// Draws text (at most 255 characters are taken) into the picture at
// BufferSegment: character i (from 1) has its cell at columns
// x_origin + 17 * (i - 1) + 2 .. + 17 and rows y_origin + 1 .. + 16. A space
// draws nothing; a character without a glyph draws the previous cell again.
void WriteGlyphText(uint16_t y_origin, uint16_t x_origin, const char* text);
