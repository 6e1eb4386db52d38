// modrender: a module through the poem show's player on the simulated PC,
// written as a WAV file. See --help.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/modrender/render.h"

namespace {

void OnSignal(int signal) {
  host::g_modrender_signal.store(signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  host::ModrenderOptions options;
  std::string error;
  if (!host::ParseModrenderOptions(args, options, error)) {
    std::cerr << "modrender: " << error << "\n";
    return host::kModrenderUsage;
  }
  if (options.help) {
    std::cout << host::ModrenderUsage();
    return 0;
  }
  // A signal asks the run to stop; it ends cleanly, leaving no output file.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  host::ModrenderStreams streams{&std::cout, &std::cerr, STDOUT_FILENO, isatty(STDERR_FILENO) == 1};
  const int code = host::RunModrender(options, streams);
  std::cout.flush();
  return code;
}
