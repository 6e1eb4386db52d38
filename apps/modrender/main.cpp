// modrender: modules through the poem show's player on the simulated PC,
// written as WAV or FLAC files. See --help.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "apps/modrender/options.h"
#include "apps/modrender/run.h"
#include "host/common/descriptors.h"
#include "host/common/option_table.h"
#include "host/common/stop.h"

int main(int argc, char** argv) {
  host::SecureStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  modrender::Options options;
  std::string error;
  if (!modrender::ParseOptions(args, options, error)) {
    std::cerr << "modrender: " << error << "\n";
    return host::exit_code::kUsage;
  }
  if (options.help || options.version) {
    const host::Status written =
        host::WriteOut(options.help ? modrender::Usage() : modrender::VersionText());
    if (!written) std::cerr << "modrender: " << written.message() << "\n";
    return written.code();
  }
  // A signal asks the run to stop; it ends cleanly, leaving no output file.
  host::StopSignals signals;
  modrender::Streams streams;
  streams.out = &std::cout;
  streams.err = &std::cerr;
  streams.stdout_fd = STDOUT_FILENO;
  streams.progress = isatty(STDERR_FILENO) == 1;
  streams.stop_signal = &host::StopSignals::request();
  const int code = modrender::Run(options, streams);
  std::cout.flush();
  if (code == host::exit_code::kOutputClosed) {
    // Standard output's reader went away: end as the programs that SIGPIPE
    // ends do, quietly, so that a pipeline sees the usual status.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  return code;
}
