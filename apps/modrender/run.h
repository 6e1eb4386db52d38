// modrender's run: one module in this process (-o, --trace, --info on one
// file; see render.h), or many in workers of their own (see batch.h); the
// exit code.
#pragma once

#include <atomic>
#include <iosfwd>

#include "apps/modrender/options.h"

namespace modrender {

struct Streams {
  std::ostream* out;      // --info and --trace text
  std::ostream* err;      // messages
  int stdout_fd = 1;      // where "-o -" writes the sound
  bool progress = false;  // draw a progress bar on err
  // The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none
  // did; set from a signal handler and read as virtual time goes by. Null:
  // the run is not stopped.
  const std::atomic<int>* stop_signal = nullptr;
};

// Returns the exit code.
int Run(const Options& options, const Streams& streams);

}  // namespace modrender
