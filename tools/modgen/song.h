// The show's own music, "poemtune.mod", composed and synthesised in code.
//
// BuildPoemTune() returns the complete file image: a four-channel module in
// the 31-sample "M.K." layout with the instruments (instruments.h) and the
// four patterns of the piece. The output depends on nothing but this code,
// so every build writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modgen {

std::vector<uint8_t> BuildPoemTune();

// Writes `bytes` to `path`. Refuses to replace an existing file unless
// `overwrite` is set. Returns an empty string on success, else the reason.
std::string WriteModuleFile(const std::string& path, const std::vector<uint8_t>& bytes,
                            bool overwrite);

}  // namespace modgen
