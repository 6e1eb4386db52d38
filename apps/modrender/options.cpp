#include "apps/modrender/options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <thread>
#include <utility>

#include "host/common/parse.h"

namespace modrender {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* Extension(FileFormat format) {
  return format == FileFormat::kFlac ? ".flac" : ".wav";
}

}  // namespace

std::optional<FileFormat> FormatOfName(const std::string& path) {
  const std::string name = Lower(std::filesystem::path(path).filename().string());
  if (EndsWith(name, ".wav")) return FileFormat::kWav;
  if (EndsWith(name, ".flac")) return FileFormat::kFlac;
  return std::nullopt;
}

FileFormat Options::FormatFor(const std::string& path) const {
  if (format) return *format;
  return FormatOfName(path).value_or(FileFormat::kWav);
}

std::string OutputNameFor(const std::string& input, const std::string& folder, FileFormat format) {
  std::string name = std::filesystem::path(input).filename().string();
  if (name.size() > 4 && EndsWith(Lower(name), ".mod")) name.resize(name.size() - 4);
  name += Extension(format);
  if (folder.empty()) return name;
  return (std::filesystem::path(folder) / name).string();
}

unsigned CoreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned ResampleHelpers(unsigned renders_at_once) {
  const unsigned each = CoreCount() / std::max(1u, renders_at_once);
  return std::min(7u, each > 0 ? each - 1 : 0);
}

host::OptionTable ModrenderOptions(Options& o) {
  using host::Flag;
  using host::Number;
  using host::Text;
  host::OptionTable table;
  table.usage =
      "Usage: modrender [options] FILE.mod -o OUT.wav|OUT.flac|-\n"
      "       modrender [options] FILE.mod... [-O DIR] [-j N] [--json]\n"
      "       modrender --info [--json] FILE.mod...\n"
      "       modrender --trace FILE.mod\n"
      "\n"
      "Plays four-channel modules through the poem show's player on the simulated\n"
      "PC, as the show does, and writes what the sound card puts out as WAV or FLAC.\n"
      "\n";
  table.operand = [&o](const std::string& argument, bool after_options) -> std::string {
    if (argument.empty()) return "empty module file name";
    if (argument == "-" && !after_options) {
      return "modules are read from files, not from standard input (\"-\")";
    }
    o.inputs.push_back(argument);
    return {};
  };
  table.help_column = 22;
  table.blank_between_groups = true;
  table.groups = {
      {.title = "Output",
       .about = " (a file is written under a temporary name and appears only when\n"
                "complete; an existing file is replaced only with --force, the module itself\n"
                "never)",
       .rows =
           {
               {.name = "--output",
                .short_name = "-o",
                .value = "FILE",
                .takes = Text(o.output, "file"),
                .help = "the sound of one module: FILE.wav or FILE.flac, or \"-\"\n"
                        "for standard output, written as it is rendered (WAV\n"
                        "unless --format flac)"},
               {.name = "--output-dir",
                .short_name = "-O",
                .value = "DIR",
                .takes = Text(o.output_dir, "folder"),
                .help = "each module's sound as DIR/NAME.wav, NAME its file name\n"
                        "without .mod; without -o and -O, in the current folder"},
               {.name = "--format",
                .value = "wav|flac",
                .takes = host::Choice<FileFormat>(
                    o.format, {{"wav", FileFormat::kWav}, {"flac", FileFormat::kFlac}}),
                .help = "the format, whatever the name says (default: by the\n"
                        "name's extension; wav for -O and for -)"},
               {.name = "--jobs",
                .short_name = "-j",
                .value = "N",
                .takes = Number(o.jobs, 1, kMostJobs,
                                "a count from 1 to " + std::to_string(kMostJobs)),
                .help = "renders at once, each in a process of its own, 1 to " +
                        std::to_string(kMostJobs) +
                        "\n"
                        "(default: the number of cores it may run on)"},
               {.name = "--json",
                .takes = Flag(o.json),
                .help = "one line per module on standard output, a JSON object:\n"
                        "file, output, result, exit code, message, notes, length\n"
                        "of a pass, samples, effects used, limits hit"},
               {.name = "--force", .takes = Flag(o.force), .help = "replace existing output files"},
           }},
      {.title = "Sound",
       .rows =
           {
               {.name = "--device",
                .value = "sb|gus",
                .takes = host::Choice<modplay::Card>(
                    o.device, {{"sb", modplay::Card::kSoundBlaster}, {"gus", modplay::Card::kGus}}),
                .help = "sb (default): the Sound Blaster's 8-bit mono stream,\n"
                        "byte for byte, one byte per timer interrupt (16124 Hz);\n"
                        "gus: the Gravis UltraSound's 16-bit stereo at 44100 Hz"},
               {.name = "--rate",
                .value = "HZ",
                .takes = Number(o.rate_hz, 8000, 192000, "a rate in Hz from 8000 to 192000"),
                .help = "resample to HZ, 8000 to 192000, band-limited, 16-bit (on\n"
                        "the cores a render has to spare, the same samples)"},
               {.name = "--loops",
                .value = "N",
                .takes = Number(o.loops, 1, 1000, "a count from 1 to 1000"),
                .help = "stop when the order list has played N times, 1 to 1000\n"
                        "(default 1): at the row where the song position comes\n"
                        "back to an earlier order"},
               {.name = "--seconds",
                .value = "S",
                .takes = host::Checked<double>(
                    [](const std::string& text) -> std::optional<double> {
                      const std::optional<double> seconds = host::ParseReal(text);
                      if (!seconds || *seconds <= 0 || *seconds > 86400) return std::nullopt;
                      return seconds;
                    },
                    "a length above 0 and up to 86400", [&o](double s) { o.seconds = s; }),
                .help = "stop after S seconds instead, above 0 and up to 86400:\n"
                        "ceil(S x rate) samples at the card's rate"},
               {.name = "--volume",
                .value = "V",
                .takes = Number(o.volume, 0, 64, "0 to 64"),
                .help = "the player's master volume, 0 to 64 (default 64; the\n"
                        "show plays at 35)"},
               {.name = "--strict",
                .takes = Flag(o.strict),
                .help = "refuse a module whose last sample is cut short (by\n"
                        "default the missing bytes play as silence, with a note)"},
           }},
      {.title = "Looking",
       .rows =
           {
               {.name = "--info",
                .takes = Flag(o.info),
                .help = "print each module's header and the length of one pass\n"
                        "(for a file it cannot play, what it could read and why)"},
               {.name = "--trace",
                .takes = Flag(o.trace),
                .help = "print one line per row played: time, order, pattern,\n"
                        "row and the cells of channels 0 to 3 (note, sample,\n"
                        "effect)"},
               {.name = "--quiet",
                .short_name = "-q",
                .takes = Flag(o.quiet),
                .help = "print only errors: no progress bar, notes or result\n"
                        "lines"},
               {.name = "--help", .alias = "-h", .takes = Flag(o.help), .help = "this text"},
               {.name = "--version", .takes = Flag(o.version), .help = "the program's version"},
           }},
  };
  table.closing = "\nA render that no --seconds bounds stops after " +
                  std::to_string(static_cast<int>(kLongest_s)) +
                  " s at most. A progress bar\n"
                  "is drawn on standard error when it is a terminal. With more than one module,\n"
                  "or without -o, a line per module and a summary go to standard error.\n";
  table.exit_about =
      " (for many modules: 0 when every one was rendered, else the code\n"
      "of the first one in the order given that failed)";
  using namespace host::exit_code;
  table.exit_codes = {
      {kOk, "done"},
      {kUsage,
       "bad option or value; an output that is the module itself; a WAV file\n"
       "that the options make larger than 4 GiB"},
      {kNotAModule,
       "the file is not a four-channel module (empty, cut short before its\n"
       "last sample, too large, another format)"},
      {kNoInput, "the file cannot be opened or read (missing, a folder, no permission)"},
      {kRefused,
       "a module the player does not play (6 or 8 channels, song length 0,\n"
       "pattern numbers above 99, samples of 64 KiB or more, too large for\n"
       "the simulated PC's memory)"},
      {kInternal, "an internal error"},
      {kCannotCreate,
       "the output cannot be created: it exists (use --force), is not a plain\n"
       "file (a device or a pipe), appeared while the module was rendered, or\n"
       "its folder does not exist or takes no new file"},
      {kWriteFailed, "the output could not be written (disk full, the file size limit)"},
      {ForSignal(SIGHUP), "stopped by SIGHUP (128 + the signal's number): no output file is left"},
      {ForSignal(SIGINT), "stopped by SIGINT, as 129"},
      {ForSignal(SIGTERM), "stopped by SIGTERM, as 129"},
      {kOutputClosed,
       "standard output's reader went away (the render stops quietly, as\n"
       "programs that SIGPIPE ends do)"},
  };
  return table;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  const host::OptionTable table = ModrenderOptions(o);
  const host::OptionsRead read = table.Read(args);
  error = read.error;
  if (!read.ok()) return false;
  if (o.help || o.version) {
    options = std::move(o);
    return true;
  }
  if (read.Has("--seconds") && read.Has("--loops")) {
    error = "--seconds and --loops both say when to stop; give one";
    return false;
  }
  if (o.inputs.empty()) {
    error = "no module file named (see --help)";
    return false;
  }
  if (!o.output.empty() && !o.output_dir.empty()) {
    error = "-o names one output and -O a folder for them; give one";
    return false;
  }
  if (!o.output.empty() && o.inputs.size() > 1) {
    error = "-o names the output of one module; for " + std::to_string(o.inputs.size()) +
            " modules give a folder with -O DIR";
    return false;
  }
  if (o.trace && o.inputs.size() > 1) {
    error = "--trace follows one module at a time";
    return false;
  }
  if (o.trace && o.json) {
    error = "--json tells the results per module; --trace prints rows, not results";
    return false;
  }
  if (o.output == "-" && (o.info || o.trace || o.json)) {
    error = "-o - writes the sound to standard output, which --info, --trace and --json also use";
    return false;
  }
  if (!o.output.empty() && o.output != "-" && !o.format && !FormatOfName(o.output)) {
    error = "-o \"" + o.output +
            "\": the name ends in neither .wav nor .flac; name one of them, or give --format";
    return false;
  }
  if (o.rate_hz != 0 && !o.renders()) {
    error = "--rate needs an output (-o or -O)";
    return false;
  }
  options = std::move(o);
  return true;
}

std::string VersionText() {
  return "modrender 1.0 (the poem show's player on the simulated PC; WAV and FLAC)\n";
}

std::string Usage() {
  Options unused;
  return ModrenderOptions(unused).Help();
}

}  // namespace modrender
