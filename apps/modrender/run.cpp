#include "apps/modrender/run.h"

#include <ostream>

#include "apps/modrender/batch.h"
#include "apps/modrender/render.h"

namespace modrender {

namespace {

// One module in this process: -o, --trace, or --info on one file.
int RunOne(const Options& options, const Streams& streams) {
  std::ostream& err = *streams.err;
  RenderStreams render;
  render.info = streams.out;
  render.trace = streams.out;
  render.progress = streams.progress && !options.quiet ? streams.err : nullptr;
  render.stdout_fd = streams.stdout_fd;
  render.stop_signal = streams.stop_signal;
  render.resample_helpers = ResampleHelpers(1);
  const std::string& input = options.inputs.front();
  // --trace with -O also writes the sound, named from the module.
  std::string output = options.output;
  if (output.empty() && options.renders()) {
    output = OutputNameFor(input, options.output_dir, options.format.value_or(FileFormat::kWav));
  }
  const FileResult result = RenderFile(input, output, options, render);
  if (!options.quiet) {
    for (const std::string& note : result.notes) err << "modrender: note: " << note << "\n";
  }
  // A reader that went away wanted no more: that is no error to report.
  if (result.code != 0 && result.code != host::exit_code::kOutputClosed) {
    err << "modrender: " << result.message << "\n";
  }
  return result.code;
}

}  // namespace

int Run(const Options& options, const Streams& streams) {
  const bool one = options.inputs.size() == 1 && !options.json &&
                   (!options.output.empty() || options.trace || !options.renders());
  return one ? RunOne(options, streams) : RunBatch(options, streams);
}

}  // namespace modrender
