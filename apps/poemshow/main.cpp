// poemshow: the show on the simulated PC, in a live window with sound or
// with the headless front-end.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <istream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/common/descriptors.h"
#include "host/common/fd_streams.h"
#include "host/common/option_table.h"
#include "host/common/options.h"
#include "host/common/status.h"
#include "host/common/stop.h"
#include "host/record/headless.h"
#ifdef POEM_HAVE_SDL
#include "host/live/audio_device.h"
#include "host/live/live_run.h"
#endif

namespace {

int Run(const std::vector<std::string>& args, const std::string& argv0) {
  host::Options options;
  if (host::Status parsed = host::ParseOptions(args, options); !parsed) {
    std::cerr << "poemshow: " << parsed.message() << "\n";
    return parsed.code();
  }
  if (options.help || options.version) {
    const host::Status written =
        host::WriteOut(options.help ? host::UsageText() : host::VersionText());
    if (!written) std::cerr << "poemshow: " << written.message() << "\n";
    return written.code();
  }
  if (options.audio_device == "list") {
#ifdef POEM_HAVE_SDL
    const int code = host::ListAudioDevices(std::cout, std::cerr);
    return std::cout.flush() ? code : host::exit_code::kWriteFailed;
#else
    std::cerr << "poemshow: this build has no live window (no SDL2), so no audio devices\n";
    return host::exit_code::kUsage;
#endif
  }
  // Signals stop the run the same way in both front-ends.
  host::StopSignals signals;
  const std::string dos_dir = host::DefaultDosDirectory(argv0);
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
  // The menu reads standard input straight from its descriptor, so that a
  // stop request is not held up by a read that waits.
  host::FdInputBuffer console_buffer(STDIN_FILENO);
  std::istream console_in(&console_buffer);
  host::FdOutputBuffer console_out_buffer(STDOUT_FILENO);
  std::ostream console_out(&console_out_buffer);
  host::HeadlessStreams streams{&console_in, &console_out, &std::cerr, STDIN_FILENO};
  return host::RunHeadless(
      options, dos_dir, [] { ShowProgram(); }, streams);
}

}  // namespace

int main(int argc, char** argv) {
  host::SecureStandardDescriptors();
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
  } catch (const std::exception& e) {
    std::cerr << "poemshow: internal error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "poemshow: internal error\n";
  }
  return host::exit_code::kInternal;
}
