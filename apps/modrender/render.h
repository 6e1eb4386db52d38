// One module, as the options ask: read and inspected (a last sample that is
// cut short is made up with silence unless --strict), its header and the
// length of one pass for --info, played through the show's player on the
// simulated PC with the card's sound written, and what came of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "apps/modrender/options.h"

namespace modrender {

// What came of one module.
struct FileResult {
  std::string input;
  std::string output;                // the sound file ("-": standard output; empty: none)
  int code = 0;                      // 0, or the exit code of the failure
  std::string message;               // why it failed, one line
  std::vector<std::string> notes;    // one line each
  std::string info;                  // the --info text
  double pass_s = -1;                // one pass through the order list; -1: not seen
  double length_s = 0;               // of the render (or the pass measured for --info)
  uint32_t passes = 0;               // passes completed
  uint64_t samples = 0;              // sample frames written
  uint32_t rate_hz = 0;              // of the file written
  std::vector<std::string> effects;  // the effect commands of the rows played ("A", "E9")
  // The player's limits that the module went beyond, with their counts,
  // and modrender's own ("MissingSampleBytes", "LongestRender").
  std::vector<std::pair<std::string, uint64_t>> limits;
};

// Where one module's run reports as it goes.
struct RenderStreams {
  std::ostream* info = nullptr;      // --info text as it comes; null: into FileResult::info
  std::ostream* trace = nullptr;     // --trace lines
  std::ostream* progress = nullptr;  // a progress bar (a terminal), or none
  int stdout_fd = 1;                 // where "-o -" writes
  // The signal that asked the run to stop, 0 while none did (see Streams).
  const std::atomic<int>* stop_signal = nullptr;
  // A folder for the output's temporary (in the output's folder), or "".
  std::string temp_folder;
  // Threads besides this one that share a resampling's work (see
  // ResampleHelpers); the sound is the same with any number.
  unsigned resample_helpers = 0;
};

// Renders (to `output`, "" for none) or inspects `input`.
FileResult RenderFile(const std::string& input, const std::string& output, const Options& options,
                      const RenderStreams& streams);

}  // namespace modrender
