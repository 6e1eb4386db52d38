// One render of a prepared module through the show's player on the
// simulated PC: the card's sound as far as it belongs to the render (see
// capture.h), turned into sample data (the card's own, or resampled to a
// rate, 16-bit; see encoder.h) for a SampleOutput, and what came of it: the
// same causes and words as modrender's exit codes, the length of a pass,
// the effects played, the player's limits the module went beyond.
//
// Everything runs on a machine of its own, on a thread started for it: any
// number of renders may go on at once in one process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/modplay/play.h"
#include "lib/poemplay/module.h"
#include "lib/poemplay/sample_output.h"

namespace poemplay {

// Longest render when no `seconds` bounds it: a song that never comes back
// to an earlier order stops here.
inline constexpr double kLongest_s = 3600;

struct Settings {
  modplay::Card card = modplay::Card::kSoundBlaster;
  uint16_t volume = 64;  // the player's master volume, 0..64
  double seconds = 0;    // above 0: the render lasts this long; 0: `loops` passes
  uint32_t loops = 1;
  double longest_s = kLongest_s;
  uint32_t rate_hz = 0;  // 0: the card's own samples; else resampled to it, 16-bit
  // Threads besides the machine's that share a resampling's work; the
  // samples are the same with any number.
  unsigned resample_helpers = 0;
};

// Told of the render as it goes, on the machine's thread.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnRow(const modplay::Row& /*row*/) {}
  virtual void OnPassEnd(uint32_t /*pass*/, double /*at_s*/) {}
  // About every 100 ms of wall-clock time (see modplay::Listener).
  virtual void OnProgress(double /*fraction*/, double /*at_s*/) {}
  // Asked every 100 ms of virtual time: not 0 stops the render, which then
  // fails with this code.
  virtual int StopCode() { return 0; }
};

struct Outcome {
  int code = 0;        // 0, or the exit code of the failure
  std::string reason;  // why it failed, one line (without the module's name)
  modplay::Report report;
  std::vector<std::string> effects;  // the effect commands of the rows played ("A", "E9")
  // The player's limits that the module went beyond, with their counts, and
  // "LongestRender" when the render stopped at its longest.
  std::vector<std::pair<std::string, uint64_t>> limits;
  std::vector<std::string> notes;  // one line each (without the module's name)
  SoundFormat format;              // of the sample data
  uint64_t frames = 0;             // frames handed to the output
};

// The sample rate of the Sound Blaster's and the DAC's stream: one byte per
// timer interrupt (16124.08 Hz).
double LevelRate_hz();
// The rate of the render's source: the card's own.
double SourceRate_hz(modplay::Card card);

// The frames that `settings` give, when their number is known in advance
// (a render of so many seconds).
std::optional<uint64_t> PredictedFrames(const Settings& settings);
// The format of the sample data that `settings` give.
SoundFormat FormatFor(const Settings& settings);

// Renders `module` (which must be playable) to `output` (null: the sound
// goes nowhere, the rest is found all the same).
Outcome Render(const Prepared& module, const Settings& settings, SampleOutput* output,
               Observer* observer = nullptr);

// Plays one pass of `module` on the card and at the volume of `settings`
// without keeping its sound: its length, effects and limits (no notes, no
// format).
Outcome MeasurePass(const Prepared& module, const Settings& settings, Observer* observer = nullptr);

}  // namespace poemplay
