#include "apps/modrender/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "apps/modrender/output.h"
#include "apps/modrender/print.h"
#include "host/common/module_input.h"
#include "host/common/output_file.h"
#include "host/media/wav_writer.h"
#include "lib/modfile/module_file.h"
#include "lib/modplay/play.h"
#include "lib/poemplay/render.h"

namespace modrender {

namespace {

// Follows the render for modrender: the trace, the progress bar (and a
// stream's reader gets what is rendered at least as often), a signal that
// asks the run to stop.
class RenderObserver : public poemplay::Observer {
 public:
  RenderObserver(const RenderStreams& streams, std::ostream* trace, std::ostream* progress,
                 SoundOutput* sound)
      : streams_(streams), trace_(trace), progress_(progress), sound_(sound) {}

  void OnPassEnd(uint32_t pass, double at_s) override {
    if (trace_) PrintPassEnd(*trace_, pass, at_s);
  }
  void OnRow(const modplay::Row& row) override {
    if (trace_) PrintTraceRow(*trace_, row);
  }
  void OnProgress(double fraction, double at_s) override {
    if (progress_) DrawProgress(*progress_, fraction, at_s);
    if (sound_) sound_->Flush();
  }
  int StopCode() override {
    const int signal =
        streams_.stop_signal ? streams_.stop_signal->load(std::memory_order_relaxed) : 0;
    return signal != 0 ? host::exit_code::ForSignal(signal) : 0;
  }

 private:
  const RenderStreams& streams_;
  std::ostream* trace_;
  std::ostream* progress_;
  SoundOutput* sound_;
};

poemplay::Settings SettingsFor(const Options& options, unsigned resample_helpers) {
  poemplay::Settings settings;
  settings.card = options.device;
  settings.volume = options.volume;
  settings.seconds = options.seconds;
  settings.loops = options.loops;
  settings.longest_s = kLongest_s;
  settings.rate_hz = options.rate_hz;
  settings.resample_helpers = resample_helpers;
  return settings;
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

  std::vector<uint8_t> file;
  struct stat input_stat {};
  if (const host::Status read = host::ReadModuleInput(input, file, &input_stat); !read) {
    return fail(read.code(), Quoted(input) + ": " + read.message());
  }
  const poemplay::Prepared prepared = poemplay::Prepare(std::move(file), options.strict);
  if (prepared.missing_bytes > 0) {
    result.notes.push_back(Quoted(input) + ": " +
                           poemplay::MissingBytesNote(prepared.missing_bytes) +
                           " (--strict refuses it)");
    result.limits.emplace_back("MissingSampleBytes", prepared.missing_bytes);
  }
  const modfile::Module module = prepared.Read();
  if (!prepared.playable()) {
    if (options.info) {
      std::ostringstream info;
      PrintInfo(info, input, module, nullptr, options.device, prepared.reason);
      Tell(streams, result, info.str());
    }
    return fail(prepared.code, Quoted(input) + ": " + prepared.reason);
  }

  const poemplay::Settings settings = SettingsFor(options, streams.resample_helpers);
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
    const uint64_t predicted_bytes = poemplay::PredictedFrames(settings).value_or(0) *
                                     poemplay::FormatFor(settings).frame_bytes();
    if (options.FormatFor(output) == FileFormat::kWav && predicted_bytes > host::kWavMaxDataBytes) {
      char size[32];
      std::snprintf(size, sizeof size, "%.1f GiB",
                    double(predicted_bytes) / double(uint64_t{1} << 30));
      return fail(host::exit_code::kUsage,
                  Quoted(output == "-" ? "standard output" : output) + ": the options make " +
                      size + " of sound; a WAV file holds 4 GiB (write FLAC, or fewer seconds)");
    }
  }

  if (options.info) {
    RenderObserver observer(streams, nullptr, nullptr, nullptr);
    const poemplay::Outcome pass = poemplay::MeasurePass(prepared, settings, &observer);
    if (pass.code != 0) return fail(pass.code, Quoted(input) + ": " + pass.reason);
    std::ostringstream info;
    PrintInfo(info, input, module, &pass.report, options.device, "");
    Tell(streams, result, info.str());
    result.pass_s = pass.report.pass_s;
    result.length_s = pass.report.length_s;
    result.passes = pass.report.passes;
    result.effects = pass.effects;
    result.limits.insert(result.limits.end(), pass.limits.begin(), pass.limits.end());
    if (!writes && !options.trace) return result;
  }

  SoundOutput sound;
  if (writes) {
    if (host::Status opened =
            sound.Open(output, options.FormatFor(output), streams.stdout_fd, streams.temp_folder);
        !opened) {
      return fail(opened.code(), opened.message());
    }
    sound.Protect(input_stat.st_dev, input_stat.st_ino);
  }
  if (options.trace) PrintTraceHeader(*streams.trace);
  RenderObserver observer(streams, options.trace ? streams.trace : nullptr, streams.progress,
                          writes && sound.to_stdout() ? &sound : nullptr);
  const poemplay::Outcome run =
      poemplay::Render(prepared, settings, writes ? &sound : nullptr, &observer);
  if (streams.progress) ClearProgress(*streams.progress);
  if (run.code != 0) {
    sound.Abort();
    return fail(run.code, Quoted(input) + ": " + run.reason);
  }
  result.pass_s = run.report.pass_s;
  result.length_s = run.report.length_s;
  result.passes = run.report.passes;
  result.effects = run.effects;
  result.limits.erase(std::remove_if(result.limits.begin(), result.limits.end(),
                                     [](const auto& l) { return l.first != "MissingSampleBytes"; }),
                      result.limits.end());
  result.limits.insert(result.limits.end(), run.limits.begin(), run.limits.end());
  for (const std::string& note : run.notes) result.notes.push_back(Quoted(input) + ": " + note);
  if (!writes) return result;
  if (host::Status finished = sound.Finish(options.force); !finished) {
    return fail(finished.code(), finished.message());
  }
  result.output = output;
  result.samples = run.frames;
  result.rate_hz = run.format.rate_hz;
  return result;
}

}  // namespace modrender
