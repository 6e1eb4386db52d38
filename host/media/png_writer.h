// PNG pictures of the machine's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace host {

// Writes an 8-bit RGB picture (rows top to bottom) as a PNG, through a
// temporary file renamed on success. `fast` trades size for speed.
Status WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                bool force, bool fast);

// Nearest-neighbour enlargement: every source pixel becomes a block of
// scale_x by scale_y pixels.
std::vector<uint8_t> ScaleNearest(const std::vector<uint8_t>& rgb, int width, int height,
                                  int scale_x, int scale_y);

}  // namespace host
