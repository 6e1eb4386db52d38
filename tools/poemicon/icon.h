// The program's icon, made from the show's own pictures: a square of its
// plasma as the machine draws it, with the first letter of the poem's title
// in the show's font across it.
#pragma once

#include <cstdint>
#include <vector>

namespace poemicon {

// The icon at `size` x `size` pixels, RGBA, rows top to bottom.
std::vector<uint8_t> RenderIcon(int size);

}  // namespace poemicon
