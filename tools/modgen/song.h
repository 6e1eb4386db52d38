// The show's own music, "poemtune.mod", composed and synthesised in code.
//
// BuildPoemTune() returns the complete file image: a four-channel module in
// the 31-sample "M.K." layout with the instruments synthesised here (plucked
// string, flute-like lead, two chord pads, bass, chime, kick, snare, hi-hat)
// and the four patterns of the piece. The output depends on nothing but this
// code: noise comes from a fixed-seed generator of our own, and the synthesis
// uses only the basic floating-point operations (sine and exponential are
// computed here, not taken from the maths library), so every build writes the
// same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

std::vector<uint8_t> BuildPoemTune();

// Writes `bytes` to `path`. Refuses to replace an existing file unless
// `overwrite` is set. Returns an empty string on success, else the reason.
std::string WriteModuleFile(const std::string& path, const std::vector<uint8_t>& bytes,
                            bool overwrite);

}  // namespace host
