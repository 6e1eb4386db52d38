#include "host/record/headless.h"

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <system_error>

#include "host/media/output_file.h"
#include "host/record/captures.h"
#include "host/record/recorder.h"
#include "pc/machine.h"
#include "pc/vga.h"

#ifndef POEM_SOURCE_ASSETS
#define POEM_SOURCE_ASSETS "assets"
#endif

namespace host {

namespace fs = std::filesystem;

std::string DefaultDosDirectory(const std::string& argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::path(argv0);
  fs::path assets = exe.parent_path() / "assets";
  if (fs::is_directory(assets, ec)) return assets.string();
  return POEM_SOURCE_ASSETS;
}

int CheckRunInputs(const Options& options, const std::string& default_dos_dir,
                   std::ostream& messages, std::string& dos_dir) {
  dos_dir = options.machine.dos_directory.empty() ? default_dos_dir : options.machine.dos_directory;
  std::error_code ec;
  if (!fs::is_directory(dos_dir, ec)) {
    messages << "poemshow: the DOS folder \"" << dos_dir << "\" does not exist\n";
    return kExitNoInput;
  }
  std::string error;
  for (const Screenshot& shot : options.screenshots) {
    if (!CheckOutputPath(shot.path, options.force, error)) {
      messages << "poemshow: --screenshot: " << error << "\n";
      return kExitCannotCreate;
    }
  }
  if (!options.wav_path.empty() && !CheckOutputPath(options.wav_path, options.force, error)) {
    messages << "poemshow: --wav: " << error << "\n";
    return kExitCannotCreate;
  }
  return 0;
}

pc::MachineConfig MachineConfigFor(const Options& options, const std::string& dos_dir) {
  pc::MachineConfig config = options.machine;
  config.dos_directory = dos_dir;
  return config;
}

int RunHeadless(const Options& options, const std::string& default_dos_dir,
                const std::function<void()>& program, const HeadlessStreams& streams) {
  std::ostream& messages = *streams.messages;
  std::string dos_dir;
  if (const int code = CheckRunInputs(options, default_dos_dir, messages, dos_dir)) return code;
  std::string error;
  if (!options.frames_dir.empty() &&
      !PrepareFramesFolder(options.frames_dir, options.force, error)) {
    messages << "poemshow: --frames: " << error << "\n";
    return kExitCannotCreate;
  }

  pc::MachineConfig config = MachineConfigFor(options, dos_dir);
  config.console_in = streams.console_in;
  config.console_out = streams.console_out;
  pc::Machine machine(config);

  RecorderSettings settings;
  settings.paced = !options.fast;
  settings.screenshots = options.screenshots;
  settings.frames_dir = options.frames_dir;
  settings.wav_path = options.wav_path;
  settings.force = options.force;
  Recorder recorder(settings, [&machine] { return machine.pit_divisor(); });
  if (!recorder.Start(error)) {
    messages << "poemshow: --wav: " << error << "\n";
    return kExitCannotCreate;
  }
  machine.SetFrameSink(&recorder);
  machine.SetAudioSink(&recorder);
  // The video and the contact sheet see what the recorder sees.
  Captures captures(options);
  if (captures.active()) {
    int capture_code = 0;
    if (!captures.Start(error, capture_code)) {
      recorder.Abort();
      messages << "poemshow: " << error << "\n";
      return capture_code;
    }
    captures.SetInner(&recorder, &recorder);
    machine.SetFrameSink(&captures);
    machine.SetAudioSink(&captures);
  }

  int code;
  try {
    code = machine.Run(program);
  } catch (const Interrupted&) {
    recorder.Abort();
    captures.Abort();
    if (options.timeline) messages << machine.FormatTimeline();
    messages << "poemshow: stopped at " << pc::Timeline::FormatSeconds(machine.now_subticks())
             << " of virtual time\n";
    return kExitInterrupted;
  }
  machine.SetFrameSink(nullptr);
  machine.SetAudioSink(nullptr);

  pc::Frame last;
  last.time = machine.now_subticks();
  last.number = machine.vga().frames();
  machine.vga().ScanOut(last);
  bool ok = recorder.Finish(last, error);
  for (const std::string& note : recorder.notes()) messages << "poemshow: note: " << note << "\n";
  if (options.timeline) messages << machine.FormatTimeline();
  if (!ok) {
    messages << "poemshow: " << error << "\n";
    return kExitOutputFailed;
  }
  int capture_code = 0;
  if (captures.active() && !captures.Finish(last, error, capture_code)) {
    messages << "poemshow: " << error << "\n";
    return capture_code;
  }
  return code;
}

}  // namespace host
