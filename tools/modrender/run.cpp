#include "tools/modrender/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/media/output_file.h"
#include "pc/device.h"
#include "tools/modfile/module_file.h"
#include "tools/modplay/play.h"
#include "tools/modrender/capture.h"
#include "tools/modrender/encoder.h"
#include "tools/modrender/output.h"
#include "tools/modrender/print.h"

namespace modrender {

namespace {

// Reads the whole input, at most one byte more than any module can have.
int ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = std::string("cannot open it: ") + std::strerror(errno);
    return host::exit_code::kNoInput;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "it is a folder, not a file";
    return host::exit_code::kNoInput;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::string("cannot open it: ") + std::strerror(errno);
    return host::exit_code::kNoInput;
  }
  bytes.clear();
  std::vector<uint8_t> chunk(1 << 16);
  while (bytes.size() <= modfile::kLargestModuleBytes) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    if (got < chunk.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return host::exit_code::kNoInput;
  }
  return 0;
}

// Follows the play for the render: the sound the capture holds belongs to
// the render up to each tick that does not end it; the trace; the progress
// bar; a signal that asks the run to stop.
class RenderListener : public modplay::Listener {
 public:
  RenderListener(SoundCapture& capture, std::ostream* trace, const Streams& streams, bool progress)
      : capture_(capture), trace_(trace), streams_(streams), progress_(progress) {}

  void OnStart(pc::Subticks time) override { capture_.SetStart(time); }
  void OnPassEnd(uint32_t pass, double at_s) override {
    if (trace_) PrintPassEnd(*trace_, pass, at_s);
  }
  void OnRow(const modplay::Row& row) override {
    if (trace_) PrintTraceRow(*trace_, row);
  }
  void OnTick(pc::Subticks time) override { capture_.Commit(time); }
  void OnEnd(pc::Subticks time) override { capture_.SetEnd(time); }
  bool StopWanted() override { return signal() != 0; }
  bool WantsInterrupts() const override { return false; }
  void OnProgress(double fraction, double at_s) override {
    if (progress_) DrawProgress(*streams_.err, fraction, at_s);
  }

  int signal() const {
    return streams_.stop_signal ? streams_.stop_signal->load(std::memory_order_relaxed) : 0;
  }

 private:
  SoundCapture& capture_;
  std::ostream* trace_;
  const Streams& streams_;
  bool progress_;
};

struct RunResult {
  int code = 0;  // 0, or the exit code of a failure
  std::string error;
  modplay::Report report;
};

// Plays the module on a fresh machine; `capture` gets the card's output.
RunResult PlayOnMachine(const std::vector<uint8_t>& module, const Options& options,
                        const Streams& streams, std::ostream* trace, SoundCapture& capture,
                        bool progress) {
  modplay::Settings settings;
  settings.card = options.device;
  settings.volume = options.volume;
  settings.seconds = options.seconds;
  settings.passes = options.loops;
  settings.longest_s = kLongest_s;
  RenderListener listener(capture, trace, streams, progress);
  const modplay::Result played = modplay::Play(module, settings, listener, &capture);

  RunResult result;
  result.report = played.report;
  switch (played.outcome) {
    case modplay::Outcome::kPlayed:
      break;
    case modplay::Outcome::kStopped:
      result.code = host::exit_code::ForSignal(listener.signal());
      result.error = "stopped";
      break;
    case modplay::Outcome::kNoCard:
      result.code = host::exit_code::kRefused;
      result.error = "the simulated sound card did not answer";
      break;
    case modplay::Outcome::kNotLoaded:
      result.code = host::exit_code::kRefused;
      result.error =
          "the player could not load it (it does not fit in the simulated PC's memory or "
          "goes beyond the player's limits)";
      break;
    case modplay::Outcome::kNotStarted:
      result.code = host::exit_code::kRefused;
      result.error = "the player did not start";
      break;
    case modplay::Outcome::kRunError:
      // The loader ends the program when the file breaks off; the inspection
      // before should have caught that.
      result.code =
          played.exit_code == 100 ? host::exit_code::kNotAModule : host::exit_code::kRefused;
      result.error =
          "the simulated program ended with run-time error " + std::to_string(played.exit_code);
      break;
  }
  return result;
}

}  // namespace

int Run(const Options& options, const Streams& streams) {
  std::ostream& err = *streams.err;
  std::vector<uint8_t> bytes;
  std::string error;
  int code = ReadInput(options.input, bytes, error);
  if (code != 0) {
    err << "modrender: \"" << options.input << "\": " << error << "\n";
    return code;
  }
  const modfile::Module module = modfile::Read(bytes);
  const modfile::Verdict verdict = modfile::Inspect(module);
  if (verdict.playability != modfile::Playability::kPlayable) {
    err << "modrender: \"" << options.input << "\": " << verdict.reason << "\n";
    return verdict.playability == modfile::Playability::kRefused ? host::exit_code::kRefused
                                                                 : host::exit_code::kNotAModule;
  }
  const bool writes = !options.output.empty();
  if (options.output == "-" && isatty(streams.stdout_fd) == 1) {
    err << "modrender: -o - would write the WAV file to the terminal; redirect standard output\n";
    return host::exit_code::kUsage;
  }
  if (writes && options.output != "-") {
    if (host::Status checked = host::CheckOutputPath(options.output, options.force); !checked) {
      err << "modrender: " << checked.message() << "\n";
      return checked.code();
    }
  }

  if (options.info) {
    Options one_pass = options;
    one_pass.seconds = 0;
    one_pass.loops = 1;
    SoundCapture capture(nullptr);
    const RunResult pass = PlayOnMachine(bytes, one_pass, streams, nullptr, capture, false);
    if (pass.code != 0) {
      err << "modrender: \"" << options.input << "\": " << pass.error << "\n";
      return pass.code;
    }
    PrintInfo(*streams.out, options.input, module, pass.report, options.device);
    if (!writes && !options.trace) return 0;
  }

  SoundOutput sound;
  const bool level8 = options.device == modplay::Card::kSoundBlaster;
  Encoder encoder(sound, level8, options.rate_hz);
  encoder.Configure(level8 ? SoundBlasterRate_hz() : 44100.0);
  if (writes) {
    if (host::Status opened = sound.Open(options.output, FileFormat::kWav, streams.stdout_fd);
        !opened) {
      err << "modrender: " << opened.message() << "\n";
      return opened.code();
    }
  }
  SoundCapture capture(writes ? &encoder : nullptr);
  if (options.seconds > 0) {
    // The length is the options': the samples whose times, counted in the
    // card's periods from the start, fall within it.
    capture.SetDuration(
        static_cast<pc::Subticks>(std::llround(options.seconds * pc::kSubticksPerSecond)),
        pc::Subticks{pc::kPitHz / modplay::kOutputRate_hz} * pc::kSubticksPerTick);
  }
  if (options.trace) PrintTraceHeader(*streams.out);
  const RunResult run = PlayOnMachine(
      bytes, options, streams, options.trace ? streams.out : nullptr, capture, streams.progress);
  if (streams.progress) ClearProgress(err);
  if (run.code != 0) {
    sound.Abort();
    err << "modrender: \"" << options.input << "\": " << run.error << "\n";
    return run.code;
  }
  capture.Finish();
  if (run.report.hit_longest) {
    err << "modrender: note: the song did not come back to an earlier order within "
        << static_cast<int>(kLongest_s) << " s; the render stops there\n";
  }
  if (!writes) return 0;
  encoder.Finish();
  if (host::Status finished = sound.Finish(options.force); !finished) {
    err << "modrender: " << finished.message() << "\n";
    return finished.code();
  }
  return 0;
}

}  // namespace modrender
