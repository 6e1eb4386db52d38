// The window's keys as the simulated keyboard sends them: SDL's scancodes
// (the keys' places, whatever the host's layout) to set 1 scan codes, with
// E0h before the keys of the enhanced keyboard.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace host {

// The codes of pressing (or, `released`, letting go of) `key`; empty for a
// key the keyboard does not have.
std::vector<uint8_t> ScanCodesFor(SDL_Scancode key, bool released);

}  // namespace host
