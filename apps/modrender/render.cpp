#include "apps/modrender/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <sstream>

#include "apps/modrender/capture.h"
#include "apps/modrender/encoder.h"
#include "apps/modrender/output.h"
#include "apps/modrender/print.h"
#include "host/common/module_input.h"
#include "host/common/output_file.h"
#include "host/media/wav_writer.h"
#include "lib/modfile/module_file.h"
#include "lib/modplay/play.h"
#include "pc/device.h"
#include "player/state.h"

namespace modrender {

namespace {

// One Sound Blaster level per timer interrupt: the timer's period.
constexpr pc::Subticks kLevelPeriod = pc::Subticks{modplay::kOutputDivisor} * pc::kSubticksPerTick;

// The bytes a module is short of, when what is missing lies in its last
// sample with bytes only (the file holds every pattern, every sample before
// that one and at least its first byte): 0 otherwise.
uint64_t MissingFromLastSample(const modfile::Module& m) {
  if (!m.header_complete || m.samples.empty()) return 0;
  int last = -1;
  for (int i = 0; i < static_cast<int>(m.samples.size()); ++i) {
    if (m.samples[static_cast<size_t>(i)].length_bytes() > 0) last = i;
  }
  if (last < 0) return 0;
  const uint64_t size = m.bytes.size();
  if (size <= m.sample_offset(last) || size >= m.needed_bytes()) return 0;
  return m.needed_bytes() - size;
}

// The effect command of a cell as the trace writes it ("A", "E9"), or "".
std::string EffectName(const std::array<uint8_t, 4>& cell) {
  const uint8_t effect = cell[2] & 0x0F;
  const uint8_t param = cell[3];
  if (effect == 0 && param == 0) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string name(1, kHex[effect]);
  if (effect == 0xE) name += kHex[param >> 4];
  return name;
}

// Follows the play: the sound the capture holds belongs to the render up to
// each tick that does not end it; the trace; the effects of the rows played;
// the progress bar; a signal that asks the run to stop.
class RenderListener : public modplay::Listener {
 public:
  RenderListener(SoundCapture& capture, const RenderStreams& streams, std::ostream* trace,
                 std::ostream* progress, SoundOutput* sound)
      : capture_(capture), streams_(streams), trace_(trace), progress_(progress), sound_(sound) {}

  void OnStart(pc::Subticks time) override { capture_.SetStart(time); }
  void OnPassEnd(uint32_t pass, double at_s) override {
    if (trace_) PrintPassEnd(*trace_, pass, at_s);
  }
  void OnRow(const modplay::Row& row) override {
    if (trace_) PrintTraceRow(*trace_, row);
    if (row.has_cells) {
      for (const std::array<uint8_t, 4>& cell : row.cells) {
        if (std::string name = EffectName(cell); !name.empty()) effects_.insert(name);
      }
    }
  }
  void OnTick(pc::Subticks time) override { capture_.Commit(time); }
  void OnEnd(pc::Subticks time) override { capture_.SetEnd(time); }
  bool StopWanted() override { return signal() != 0; }
  bool WantsInterrupts() const override { return false; }
  void OnProgress(double fraction, double at_s) override {
    if (progress_) DrawProgress(*progress_, fraction, at_s);
    // A stream's reader gets what is rendered at least this often.
    if (sound_) sound_->Flush();
  }

  int signal() const {
    return streams_.stop_signal ? streams_.stop_signal->load(std::memory_order_relaxed) : 0;
  }
  // In the order of the effect digits, E's commands after E itself.
  std::vector<std::string> effects() const {
    std::vector<std::string> list(effects_.begin(), effects_.end());
    return list;
  }

 private:
  SoundCapture& capture_;
  const RenderStreams& streams_;
  std::ostream* trace_;
  std::ostream* progress_;
  SoundOutput* sound_;
  std::set<std::string> effects_;
};

struct Played {
  int code = 0;  // 0, or the exit code of a failure
  std::string error;
  modplay::Report report;
  std::vector<std::string> effects;
};

// Plays the module on a fresh machine; `capture` gets the card's output.
Played PlayOnMachine(const std::vector<uint8_t>& module, const Options& options,
                     const RenderStreams& streams, SoundCapture& capture, std::ostream* trace,
                     std::ostream* progress, SoundOutput* sound) {
  modplay::Settings settings;
  settings.card = options.device;
  settings.volume = options.volume;
  settings.seconds = options.seconds;
  settings.passes = options.loops;
  settings.longest_s = kLongest_s;
  RenderListener listener(capture, streams, trace, progress, sound);
  const modplay::Result played = modplay::Play(module, settings, listener, &capture);

  Played result;
  result.report = played.report;
  result.effects = listener.effects();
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

// The player's counters of the limits a module went beyond, by name.
void AddPlayerLimits(std::vector<std::pair<std::string, uint64_t>>& limits) {
  const PlayerLimitHitsRecord& h = PlayerLimitHits;
  const std::pair<const char*, uint32_t> counters[] = {
      {"PatternNumberRefused", h.PatternNumberRefused},
      {"SampleSizeRefused", h.SampleSizeRefused},
      {"SongLengthClamped", h.SongLengthClamped},
      {"FinetuneMasked", h.FinetuneMasked},
      {"LoopClipped", h.LoopClipped},
      {"LoopDropped", h.LoopDropped},
      {"GusMemoryExceeded", h.GusMemoryExceeded},
      {"OrderWrapped", h.OrderWrapped},
      {"BreakRowClamped", h.BreakRowClamped},
      {"PeriodClamped", h.PeriodClamped},
      {"PeriodIndexWrapped", h.PeriodIndexWrapped},
      {"RetriggerZero", h.RetriggerZero},
      {"NoteWithoutData", h.NoteWithoutData},
      {"MissingPattern", h.MissingPattern},
      {"ReadBeyondEnd", h.ReadBeyondEnd},
      {"MixVolumeLimited", h.MixVolumeLimited},
      {"DspWaitTimeouts", h.DspWaitTimeouts},
  };
  for (const auto& [name, count] : counters) {
    if (count != 0) limits.emplace_back(name, count);
  }
}

// The --info text, at once or kept.
void Tell(const RenderStreams& streams, FileResult& result, const std::string& info) {
  if (streams.info) {
    *streams.info << info << std::flush;
  } else {
    result.info = info;
  }
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// The bytes of sample data that `options` make for a render of known
// length on the card, or 0 when the length is not known in advance.
uint64_t PredictedDataBytes(const Options& options) {
  if (options.seconds <= 0) return 0;
  const bool level8 = options.device == modplay::Card::kSoundBlaster;
  const pc::Subticks duration = modplay::FromSeconds(options.seconds);
  // The GUS's rate with the player's fourteen voices.
  constexpr uint64_t kGusRate_hz = 44100;
  const uint64_t samples =
      level8 ? (duration + kLevelPeriod - 1) / kLevelPeriod
             : (duration * kGusRate_hz + pc::kSubticksPerSecond - 1) / pc::kSubticksPerSecond;
  const int channels = level8 ? 1 : 2;
  if (options.rate_hz == 0) return samples * uint64_t(level8 ? 1 : 4);
  const uint64_t frames =
      ResampledFrames(samples, options.rate_hz, level8 ? SoundBlasterRate_hz() : 44100.0);
  return frames * 2 * uint64_t(channels);
}

}  // namespace

FileResult RenderFile(const std::string& input, const std::string& output, const Options& options,
                      const RenderStreams& streams) {
  FileResult result;
  result.input = input;
  auto fail = [&result](int code, std::string message) {
    result.code = code;
    result.message = std::move(message);
    return result;
  };

  std::vector<uint8_t> bytes;
  struct stat input_stat {};
  if (const host::Status read = host::ReadModuleInput(input, bytes, &input_stat); !read) {
    return fail(read.code(), Quoted(input) + ": " + read.message());
  }
  modfile::Module module = modfile::Read(bytes);
  modfile::Verdict verdict = modfile::Inspect(module);
  if (verdict.playability == modfile::Playability::kNotAModule && !options.strict) {
    // A module as often found: its last sample a few bytes short. The
    // missing bytes play as silence (the player's own loader would end the
    // program with error 100).
    if (const uint64_t missing = MissingFromLastSample(module); missing > 0) {
      std::vector<uint8_t> padded(bytes);
      padded.resize(bytes.size() + missing, 0);
      const modfile::Verdict padded_verdict = modfile::Inspect(modfile::Read(padded));
      if (padded_verdict.playability == modfile::Playability::kPlayable) {
        bytes = std::move(padded);
        module = modfile::Read(bytes);
        verdict = padded_verdict;
        result.notes.push_back(Quoted(input) + ": its last sample is cut short by " +
                               std::to_string(missing) + " byte" + (missing == 1 ? "" : "s") +
                               "; the missing bytes play as silence (--strict refuses it)");
        result.limits.emplace_back("MissingSampleBytes", missing);
      }
    }
  }
  if (verdict.playability != modfile::Playability::kPlayable) {
    if (options.info) {
      std::ostringstream info;
      PrintInfo(info, input, module, nullptr, options.device, verdict.reason);
      Tell(streams, result, info.str());
    }
    return fail(verdict.playability == modfile::Playability::kRefused
                    ? host::exit_code::kRefused
                    : host::exit_code::kNotAModule,
                Quoted(input) + ": " + verdict.reason);
  }

  const bool writes = !output.empty();
  if (writes) {
    if (output == "-") {
      if (isatty(streams.stdout_fd) == 1) {
        return fail(host::exit_code::kUsage,
                    "-o - would write the sound to the terminal; redirect standard output");
      }
    } else {
      struct stat out_stat {};
      if (stat(output.c_str(), &out_stat) == 0 && out_stat.st_dev == input_stat.st_dev &&
          out_stat.st_ino == input_stat.st_ino) {
        return fail(host::exit_code::kUsage,
                    Quoted(output) + " is the module being rendered; name another output");
      }
      if (host::Status checked = host::CheckOutputPath(output, options.force); !checked) {
        return fail(checked.code(), checked.message());
      }
    }
    if (options.FormatFor(output) == FileFormat::kWav &&
        PredictedDataBytes(options) > host::kWavMaxDataBytes) {
      char size[32];
      std::snprintf(size, sizeof size, "%.1f GiB",
                    double(PredictedDataBytes(options)) / double(uint64_t{1} << 30));
      return fail(host::exit_code::kUsage,
                  Quoted(output == "-" ? "standard output" : output) + ": the options make " +
                      size + " of sound; a WAV file holds 4 GiB (write FLAC, or fewer seconds)");
    }
  }

  if (options.info) {
    Options one_pass = options;
    one_pass.seconds = 0;
    one_pass.loops = 1;
    SoundCapture capture(nullptr);
    const Played pass = PlayOnMachine(bytes, one_pass, streams, capture, nullptr, nullptr, nullptr);
    if (pass.code != 0) return fail(pass.code, Quoted(input) + ": " + pass.error);
    std::ostringstream info;
    PrintInfo(info, input, module, &pass.report, options.device, "");
    Tell(streams, result, info.str());
    result.pass_s = pass.report.pass_s;
    result.length_s = pass.report.length_s;
    result.passes = pass.report.passes;
    result.effects = pass.effects;
    AddPlayerLimits(result.limits);
    if (!writes && !options.trace) return result;
  }

  SoundOutput sound;
  const bool level8 = options.device == modplay::Card::kSoundBlaster;
  Encoder encoder(sound, level8, options.rate_hz, streams.resample_helpers);
  encoder.Configure(level8 ? SoundBlasterRate_hz() : 44100.0);
  if (writes) {
    if (host::Status opened =
            sound.Open(output, options.FormatFor(output), streams.stdout_fd, streams.temp_folder);
        !opened) {
      return fail(opened.code(), opened.message());
    }
    sound.Protect(input_stat.st_dev, input_stat.st_ino);
  }
  SoundCapture capture(writes ? &encoder : nullptr);
  if (options.seconds > 0) capture.SetDuration(modplay::FromSeconds(options.seconds), kLevelPeriod);
  if (options.trace) PrintTraceHeader(*streams.trace);
  const Played run =
      PlayOnMachine(bytes, options, streams, capture, options.trace ? streams.trace : nullptr,
                    streams.progress, writes && sound.to_stdout() ? &sound : nullptr);
  if (streams.progress) ClearProgress(*streams.progress);
  if (run.code != 0) {
    sound.Abort();
    return fail(run.code, Quoted(input) + ": " + run.error);
  }
  capture.Finish();
  result.pass_s = run.report.pass_s;
  result.length_s = run.report.length_s;
  result.passes = run.report.passes;
  result.effects = run.effects;
  result.limits.erase(std::remove_if(result.limits.begin(), result.limits.end(),
                                     [](const auto& l) { return l.first != "MissingSampleBytes"; }),
                      result.limits.end());
  AddPlayerLimits(result.limits);
  if (run.report.hit_longest) {
    result.limits.emplace_back("LongestRender", static_cast<uint64_t>(kLongest_s));
    const int longest = static_cast<int>(kLongest_s);
    if (run.report.passes == 0) {
      result.notes.push_back(Quoted(input) +
                             ": the song did not come back to an earlier order within " +
                             std::to_string(longest) + " s; the render stops there");
    } else {
      result.notes.push_back(Quoted(input) + ": the render stops at its limit of " +
                             std::to_string(longest) + " s, after " +
                             std::to_string(run.report.passes) + " of the " +
                             std::to_string(options.loops) + " passes asked for");
    }
  }
  if (!writes) return result;
  encoder.Finish();
  if (host::Status finished = sound.Finish(options.force); !finished) {
    return fail(finished.code(), finished.message());
  }
  result.output = output;
  result.samples = encoder.frames_out();
  result.rate_hz = encoder.format().rate_hz;
  return result;
}

}  // namespace modrender
