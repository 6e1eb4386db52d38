// The text mode's character set: 256 glyphs of 8 x 16 dots in code page
// 437's order, each row a byte with the leftmost dot in bit 7. Made at build
// time by tools/fontgen from a freely licensed console font (Terminus, under
// the SIL Open Font License; see the README's note on the text mode font).
#pragma once

#include <cstdint>

namespace pc {

inline constexpr int kGlyphLines = 16;
extern const uint8_t kTextFont[256][kGlyphLines];

}  // namespace pc
