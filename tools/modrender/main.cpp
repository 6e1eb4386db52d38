// modrender: a module through the poem show's player on the simulated PC,
// written as a WAV file. See --help.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/modrender/options.h"
#include "tools/modrender/run.h"

namespace {

// The signal that asked the run to stop; a signal handler can only reach a
// global.
std::atomic<int> g_stop_signal{0};

void OnSignal(int signal) {
  g_stop_signal.store(signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  modrender::Options options;
  std::string error;
  if (!modrender::ParseOptions(args, options, error)) {
    std::cerr << "modrender: " << error << "\n";
    return modrender::kExitUsage;
  }
  if (options.help) {
    std::cout << modrender::Usage();
    return 0;
  }
  // A signal asks the run to stop; it ends cleanly, leaving no output file.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  modrender::Streams streams;
  streams.out = &std::cout;
  streams.err = &std::cerr;
  streams.stdout_fd = STDOUT_FILENO;
  streams.progress = isatty(STDERR_FILENO) == 1;
  streams.stop_signal = &g_stop_signal;
  const int code = modrender::Run(options, streams);
  std::cout.flush();
  return code;
}
