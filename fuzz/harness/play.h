// Loads one file as poemtune.mod on a fresh simulated PC, plays it for a
// number of sequencer ticks and stops it, checking the load (load.h), the
// state every tick leaves and the machine afterwards. During play every
// voice's end must lie within the bytes of the block it plays, and every
// index into the song and the tables inside what the loader filled: the
// sanitizers cannot see a read that strays inside the machine's memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fuzz/harness/facts.h"

namespace fuzz {

// Plays `ticks` sequencer ticks (software path at a 2000 Hz output rate, so
// that a tick is 40 interrupts); empty when every check held.
std::string CheckPlay(std::span<const uint8_t> data, Path path, uint32_t ticks);

}  // namespace fuzz
