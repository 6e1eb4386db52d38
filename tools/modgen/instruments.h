// The instruments of "poemtune": plucked string, flute-like lead, two chord
// pads, bass, chime, kick, snare and hi-hat, synthesised in code. Noise comes
// from a fixed-seed generator of our own, and the synthesis uses only the
// basic floating-point operations (sine and exponential are computed here,
// not taken from the maths library), so every build makes the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace modgen {

struct Instrument {
  const char* name = "";
  std::vector<int8_t> data;
  int finetune = 0;  // the stored nibble: 0..7 = 0..+7, 8..15 = -8..-1
  int volume = 64;
  int loop_start = 0;   // bytes
  int loop_length = 0;  // bytes; 0 = plays once
};

// Sample numbers as the patterns name them.
enum SampleNumber : uint8_t {
  kPluck = 1,
  kLead = 2,
  kPadMajor = 3,
  kPadMinor = 4,
  kBass = 5,
  kChime = 6,
  kKick = 7,
  kSnare = 8,
  kHat = 9,
};

// The instruments in sample order: sample number n is entry n - 1.
std::vector<Instrument> MakeInstruments();

}  // namespace modgen
