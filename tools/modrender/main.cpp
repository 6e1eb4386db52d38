// modrender: a module through the poem show's player on the simulated PC,
// written as a WAV file. See --help.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "host/common/descriptors.h"
#include "host/common/stop.h"
#include "tools/modrender/options.h"
#include "tools/modrender/run.h"

int main(int argc, char** argv) {
  host::SecureStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  modrender::Options options;
  std::string error;
  if (!modrender::ParseOptions(args, options, error)) {
    std::cerr << "modrender: " << error << "\n";
    return host::exit_code::kUsage;
  }
  if (options.help) {
    std::cout << modrender::Usage();
    return 0;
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
  return code;
}
