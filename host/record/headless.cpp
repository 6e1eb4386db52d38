#include "host/record/headless.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "host/common/output_file.h"
#include "host/common/run_setup.h"
#include "host/common/silence_watch.h"
#include "host/common/stop.h"
#include "host/record/captures.h"
#include "host/record/recorder.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Prints a failure as the front-end's one line and gives its exit code.
int Report(std::ostream& messages, const Status& status) {
  messages << "poemshow: " << status.message() << "\n";
  return status.code();
}

}  // namespace

int RunHeadless(const Options& options, const std::string& default_dos_dir,
                const std::function<void()>& program, const HeadlessStreams& streams) {
  std::ostream& messages = *streams.messages;
  std::string dos_dir;
  if (Status checked = CheckRunInputs(options, default_dos_dir, dos_dir); !checked) {
    return Report(messages, checked);
  }

  pc::MachineConfig config = MachineConfigFor(options, dos_dir);
  if (Status module = UseModuleOption(options, config); !module) return Report(messages, module);
  config.console_in = streams.console_in;
  config.console_out = streams.console_out;
  config.console_fd = streams.console_fd;
  pc::Machine machine(config);
  SilenceWatch silence(config, messages);
  machine.timeline().SetObserver(
      [&silence](pc::Subticks, const pc::TimelineEvent& event) { silence.OnEvent(event); });

  RecorderSettings settings;
  settings.paced = !options.fast;
  settings.screenshots = options.screenshots;
  settings.frames_dir = options.frames_dir;
  settings.wav_path = options.wav_path;
  settings.force = options.force;
  Recorder recorder(settings, [&machine] { return machine.pit_divisor(); });
  if (Status started = recorder.Start(); !started) return Report(messages, started);
  // The video and the contact sheet see what the recorder sees.
  Captures captures(options);
  if (Status started = captures.Start(); !started) {
    recorder.Abort();
    return Report(messages, started);
  }
  SinkFan fan;
  fan.Add(&recorder, &recorder);
  captures.AddTo(fan);
  machine.SetFrameSink(&fan);
  machine.SetAudioSink(&fan);

  // An output that fails ends the run at once: nothing of it would be kept.
  Status run_failure;
  auto end_run = [&machine, &run_failure](const Status& failure) {
    if (run_failure.ok()) run_failure = failure;
    machine.RequestStop(failure.code());
  };
  recorder.SetFailureHandler(end_run);
  captures.SetFailureHandler(end_run);

  const auto started = std::chrono::steady_clock::now();
  int code;
  {
    // A signal ends the run at the machine's next event, a menu read
    // included; the machine's own clean-up runs as for any end.
    MachineStopper stopper(machine, [&recorder](int) { recorder.Interrupt(); });
    code = machine.Run(program);
  }
  machine.SetFrameSink(nullptr);
  machine.SetAudioSink(nullptr);
  if (options.stats) {
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "poemshow: stats: run: %.2f s of virtual time in %.2f s of wall time (%.0fx)\n",
                  machine.now_seconds(), wall_s, wall_s > 0 ? machine.now_seconds() / wall_s : 0);
    messages << line;
    std::snprintf(line, sizeof line, "poemshow: stats: picture: %llu frames scanned out\n",
                  static_cast<unsigned long long>(machine.vga().frames()));
    messages << line;
  }
  if (code != 0) {
    // A run that did not end well (a signal, a run-time error) keeps no
    // output: nothing it cut short appears.
    recorder.Abort();
    captures.Abort();
    if (options.timeline) messages << machine.FormatTimeline();
    if (!run_failure.ok()) {
      messages << "poemshow: " << run_failure.message() << "; no output kept\n";
    } else if (machine.stop_requested()) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "poemshow: stopped at %.3f s of virtual time; no output kept\n",
                    machine.now_seconds());
      messages << line;
    } else if (options.HasOutputs()) {
      messages << "poemshow: the show ended with exit code " << code << "; no output kept\n";
    }
    return code;
  }

  pc::Frame last;
  last.time = machine.now_subticks();
  last.number = machine.vga().frames();
  machine.vga().ScanOut(last);
  if (options.timeline) messages << machine.FormatTimeline();
  if (Status mirrored = CheckConsoleMirror(*streams.console_out); !mirrored) {
    recorder.Abort();
    captures.Abort();
    messages << "poemshow: " << mirrored.message() << "; no output kept\n";
    return mirrored.code();
  }
  if (Status finished = FinishRecordings(&recorder, captures, last, messages); !finished) {
    messages << "poemshow: " << finished.message() << "; no output kept\n";
    return finished.code();
  }
  return code;
}

}  // namespace host
