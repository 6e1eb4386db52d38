// A module played by the show's own player on the simulated PC, as the show
// plays it. The program the machine runs calls SelectDevice, sets the master
// volume, LoadModule and StartPlayback, lets virtual time run and ends with
// StopPlayback; the module is the DOS file poemtune.mod, held in the
// machine's memory. A tap on the timer interrupt follows the song position:
// the rows as they start, the passes through the order list, and the end of
// the play, which it reports to a listener. The sound the card makes goes to
// the audio sink given.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/device.h"
#include "player/state.h"

namespace pc {
class Machine;
}

namespace modplay {

// The sound device the play selects: the Sound Blaster at 220h, the GUS at
// 240h, or the 8-bit DAC on the parallel port (378h), which the show's menu
// does not offer but its player drives like the Sound Blaster.
enum class Card { kSoundBlaster, kGus, kDac };

// The output rate the show asks the player for, and the timer's divisor
// that the player sets for it (one Sound Blaster byte per interrupt).
inline constexpr uint16_t kOutputRate_hz = 16100;
inline constexpr uint32_t kOutputDivisor = pc::kPitHz / kOutputRate_hz;

// Seconds as virtual time, as the play counts --seconds and its limits.
pc::Subticks FromSeconds(double seconds);

struct Settings {
  Card card = Card::kSoundBlaster;
  uint16_t volume = 64;  // the player's master volume, 0..64
  // Above 0: the play lasts this long. 0: it ends where pass `passes` ends.
  double seconds = 0;
  uint32_t passes = 1;
  // Without `seconds`, the play ends here at the latest.
  double longest_s = 3600;
};

// A row as a tick starts it: its order, pattern and row number as the song
// position advanced to them, before the row's own effects (a position jump,
// a pattern break, a pattern loop) moved the position on; and its cells as
// the player holds them (sample, note index, effect, parameter).
struct Row {
  pc::Subticks time = 0;
  double at_s = 0;  // since the first timer interrupt of the play
  uint16_t order = 0;
  uint16_t pattern = 0;
  uint16_t row = 0;
  bool new_order = false;  // the row entered its order (after the last row, a break or a jump)
  bool has_cells = false;  // false when no pattern block holds the row
  std::array<std::array<uint8_t, 4>, 4> cells{};
};

// Told of the play as it goes, on the machine's thread. Every call has a
// default that does nothing.
class Listener {
 public:
  virtual ~Listener() = default;
  // The first timer interrupt of the play, at `time`.
  virtual void OnStart(pc::Subticks /*time*/) {}
  // A timer interrupt of the play is about to reach the player's handler.
  virtual void OnInterrupt(const pc::Machine& /*machine*/) {}
  // Whether OnInterrupt is wanted at all (asked once, when the play
  // starts): without it, an interrupt that is no tick goes straight to the
  // player's handler.
  virtual bool WantsInterrupts() const { return true; }
  // Pass `pass` (1, 2, ...) of the order list ended `at_s` into the play:
  // the song position came back to an earlier order (or the same one).
  virtual void OnPassEnd(uint32_t /*pass*/, double /*at_s*/) {}
  // A row of the play started.
  virtual void OnRow(const Row& /*row*/) {}
  // A tick of the play ran at `time`: everything before it belongs to the play.
  virtual void OnTick(pc::Subticks /*time*/) {}
  // The play ends at `time`: nothing from then on belongs to it.
  virtual void OnEnd(pc::Subticks /*time*/) {}
  // Asked every 100 ms of virtual time; true ends the run early.
  virtual bool StopWanted() { return false; }
  // About every 100 ms of wall-clock time: how far the play is (0..1) and
  // the virtual seconds since it started.
  virtual void OnProgress(double /*fraction*/, double /*at_s*/) {}
};

// What the play found about the song.
struct Report {
  bool started = false;  // playback ran
  double pass_s = -1;    // from the first row to the start of the second pass; -1: not seen
  double length_s = 0;   // length of the play
  uint64_t rows = 0;     // rows played
  uint32_t passes = 0;   // passes completed
  bool hit_longest = false;
  // The player's counts of the limits the module went beyond, as the play
  // left them (the player's records are the machine thread's own, so they
  // are copied out before that thread ends).
  PlayerLimitHitsRecord limits{};
};

enum class Outcome {
  kPlayed,
  kStopped,     // the listener asked the run to stop
  kNoCard,      // the simulated sound card did not answer SelectDevice
  kNotLoaded,   // LoadModule returned 0
  kNotStarted,  // StartPlayback returned 0
  kRunError,    // the program ended with a run-time error (see exit_code)
};

struct Result {
  Outcome outcome = Outcome::kPlayed;
  int exit_code = 0;  // the simulated program's
  Report report;
};

// Plays `module` on a fresh machine; the card's sound goes to `sink` (may be
// null).
Result Play(const std::vector<uint8_t>& module, const Settings& settings, Listener& listener,
            pc::AudioSink* sink);

}  // namespace modplay
