// The window's icon (made at build time by poemicon from the show's own
// pictures).
#pragma once

#include <cstdint>

namespace host {

inline constexpr int kWindowIconSize = 64;
// RGBA, rows top to bottom.
extern const uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace host
