// poemshow: the show on the simulated PC, in a live window with sound or
// with the headless front-end.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/record/headless.h"
#include "host/common/options.h"
#include "host/record/recorder.h"
#ifdef POEM_HAVE_SDL
#include "host/live/live_run.h"
#endif

namespace {

void OnSignal(int) {
  host::g_stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  host::Options options;
  std::string error;
  if (!host::ParseOptions(args, options, error)) {
    std::cerr << "poemshow: " << error << "\n";
    return host::kExitUsage;
  }
  if (options.help) {
    std::cout << host::UsageText("poemshow");
    return 0;
  }
  if (options.version) {
    std::cout << host::VersionText();
    return 0;
  }
  const std::string dos_dir = host::DefaultDosDirectory(argv[0]);
  if (!options.headless) {
#ifdef POEM_HAVE_SDL
    std::string notice;
    int code = host::RunLive(
        options, dos_dir, [] { ShowProgram(); }, std::cerr, notice);
    if (code != host::kLiveNoWindow) return code;
    std::cerr << "poemshow: " << notice << "\n";
#else
    std::cerr << "poemshow: this build has no live window (no SDL2); running headless\n";
#endif
  }
  // The first signal asks the run to stop at the next retrace (a console
  // read is broken off too); a second one ends the process at once.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  host::HeadlessStreams streams{&std::cin, &std::cout, &std::cerr};
  return host::RunHeadless(
      options, dos_dir, [] { ShowProgram(); }, streams);
}
