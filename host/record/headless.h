// The headless front-end: runs a program on a machine configured from the
// options and records what it shows and sounds.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "host/common/options.h"
#include "host/common/run_setup.h"
#include "host/common/status.h"
#include "pc/machine.h"

namespace host {

struct HeadlessStreams {
  std::istream* console_in;   // the show's console input
  std::ostream* console_out;  // the show's console output
  std::ostream* messages;     // the front-end's own messages and the timeline
  // The descriptor behind console_in, or -1: a console read that would
  // block then waits for it beside the stop request, so a signal ends the
  // run at the menu too.
  int console_fd = -1;
};

// Returns the exit code: the program's, one of the front-end's codes
// (host/common/status.h), or 128 + N when signal N stopped the run (then no
// output is kept). `default_dos_dir` is used when the options name none.
int RunHeadless(const Options& options, const std::string& default_dos_dir,
                const std::function<void()>& program, const HeadlessStreams& streams);

}  // namespace host
