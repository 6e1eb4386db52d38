// The length of one pass through a module's order list, measured by playing
// the module with the show's own player on the simulated PC and following
// the song position: from its first row to the row where the position comes
// back to an earlier order (or the same one), as modrender --info reports it.
#pragma once

#include <cstdint>
#include <vector>

namespace modgen {

// Each path's pass counts its ticks as long as the player asks them to be:
// on the software-mixed path the samples it mixes, at the rate it mixes for
// (16100 Hz; the timer the simulated PC can give runs at 16124 Hz); on the
// GUS path the timer period it programs for each tick (which the timer takes
// up at its next period, so the first tick after a change still runs at the
// old rate on the machine).
struct PassTiming {
  double soft_seconds = 0;
  double gus_seconds = 0;
  int rows_played = 0;
  bool complete = false;  // false when play did not come back within kLongestPass_s
};

// A pass longer than this is taken for one that does not come back.
inline constexpr double kLongestPass_s = 600;

// Not complete when the player cannot play `module` (see modfile::Inspect).
PassTiming MeasurePass(const std::vector<uint8_t>& module);

}  // namespace modgen
