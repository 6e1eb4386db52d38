// modrender's command line: its options, --help, --version and its exit
// codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/modrender/output.h"
#include "host/common/option_table.h"
#include "host/common/status.h"
#include "lib/modplay/play.h"

namespace modrender {

// Longest render when no --seconds bounds it: a song that never comes back to
// its first order stops here.
inline constexpr double kLongest_s = 3600;

// The most renders at once (-j).
inline constexpr unsigned kMostJobs = 256;

struct Options {
  std::vector<std::string> inputs;
  std::string output;                // -o: "-" = standard output; empty = named from the input
  std::string output_dir;            // -O: where outputs named from the inputs go; empty = "."
  std::optional<FileFormat> format;  // --format; else by -o's extension
  modplay::Card device = modplay::Card::kSoundBlaster;
  uint32_t rate_hz = 0;  // 0: the card's own rate, unresampled
  double seconds = 0;    // 0: not bounded by time
  uint32_t loops = 1;    // passes through the order list (when seconds is 0)
  uint16_t volume = 64;  // MasterVolume
  unsigned jobs = 0;     // renders at once; 0: the cores
  bool info = false;
  bool trace = false;
  bool force = false;
  bool strict = false;
  bool quiet = false;
  bool json = false;
  bool help = false;
  bool version = false;

  // Whether sound is written: to -o, or to files named from the inputs.
  bool renders() const { return !output.empty() || !(info || trace) || !output_dir.empty(); }
  // The format of the sound written to `path` (-o's, or one named from an
  // input): --format, else by the name.
  FileFormat FormatFor(const std::string& path) const;
};

// modrender's options as one table whose rows set `options` (its modules
// too): the one place where each is named, read and described (and
// docs/man/modrender.1 lists them as the table does, which a test checks).
host::OptionTable ModrenderOptions(Options& options);

// Parses the arguments after the program name and checks what the options
// say together; false with a one-line `error` naming the option.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The format a file name asks for by its extension (.wav, .flac, any case),
// or none.
std::optional<FileFormat> FormatOfName(const std::string& path);

// The output file for `input` in `folder` ("" for the current one): its
// name with .mod (any case) taken off, or kept whole otherwise, and the
// format's extension added.
std::string OutputNameFor(const std::string& input, const std::string& folder, FileFormat format);

// The number of CPUs this process may run on (the default of -j).
unsigned CoreCount();

// Threads besides a render's own that share its resampling (--rate), when
// `renders_at_once` renders share the CPUs: the CPUs each render has to
// itself, less its own, at most 7.
unsigned ResampleHelpers(unsigned renders_at_once);

// The --help text: every option and its range, and the exit codes.
std::string Usage();
// The --version line.
std::string VersionText();

}  // namespace modrender
