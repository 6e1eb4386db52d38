// PNG pictures of the machine's frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace host {

// Encodes an 8-bit RGB picture (rows top to bottom) as a PNG into an open
// file; `name` names it in messages. `fast` trades size for speed.
Status EncodePng(std::FILE* file, const std::string& name, int width, int height,
                 const std::vector<uint8_t>& rgb, bool fast);
// The same into memory: `png` becomes the file's bytes (its room is kept).
Status EncodePng(std::vector<uint8_t>& png, const std::string& name, int width, int height,
                 const std::vector<uint8_t>& rgb, bool fast);
// The same as a file of its own that appears when complete (OutputFile).
Status WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                bool force, bool fast);

// Nearest-neighbour enlargement: every source pixel becomes a block of
// scale_x by scale_y pixels.
std::vector<uint8_t> ScaleNearest(const std::vector<uint8_t>& rgb, int width, int height,
                                  int scale_x, int scale_y);

}  // namespace host
