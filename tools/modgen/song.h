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

// Length of one pass through a module's order list, from row 0 of order 0
// until play comes back to row 0 of order 0, following speed (Fxx < 32),
// tempo (Fxx >= 32), pattern delay (EEy), pattern loop (E6y), pattern break
// (Dxy) and position jump (Bxx) exactly as the player's sequencer does.
struct PassTiming {
  double soft_seconds = 0;  // software-mixed path: ticks of SamplesPerTick at 16100 Hz
  double gus_seconds = 0;   // GUS path: ticks at the timer rate of tempo * 50 / 125 Hz
  int rows_played = 0;
  bool complete = false;  // false when play never came back to order 0, row 0
};
PassTiming MeasurePass(const std::vector<uint8_t>& module);

// Writes `bytes` to `path`. Refuses to replace an existing file unless
// `overwrite` is set. Returns an empty string on success, else the reason.
std::string WriteModuleFile(const std::string& path, const std::vector<uint8_t>& bytes,
                            bool overwrite);

}  // namespace host
