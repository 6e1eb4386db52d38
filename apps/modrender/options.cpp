#include "apps/modrender/options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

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

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  bool seconds_set = false;
  bool loops_set = false;
  bool only_inputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_inputs || arg == "-" || arg.empty() || arg[0] != '-') {
      if (arg.empty()) {
        error = "empty module file name";
        return false;
      }
      if (arg == "-" && !only_inputs) {
        error = "modules are read from files, not from standard input (\"-\")";
        return false;
      }
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    if (arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_value = true;
      }
    }
    auto take = [&]() {
      if (inline_value) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (inline_value) {
        error = name + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    bool ok = true;
    if (name == "-o" || name == "--output") {
      if (!take()) return false;
      if (value.empty()) {
        error = name + ": empty file name";
        return false;
      }
      o.output = value;
    } else if (name == "-O" || name == "--output-dir") {
      if (!take()) return false;
      if (value.empty()) {
        error = name + ": empty folder name";
        return false;
      }
      o.output_dir = value;
    } else if (name == "--format") {
      if (!take()) return false;
      if (value == "wav") {
        o.format = FileFormat::kWav;
      } else if (value == "flac") {
        o.format = FileFormat::kFlac;
      } else {
        error = "--format wants wav or flac, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--device") {
      if (!take()) return false;
      if (value == "sb") {
        o.device = modplay::Card::kSoundBlaster;
      } else if (value == "gus") {
        o.device = modplay::Card::kGus;
      } else {
        error = "--device wants sb or gus, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--rate") {
      if (!take()) return false;
      const std::optional<uint32_t> rate_hz = host::ParseUnsigned(value);
      if (!rate_hz || *rate_hz < 8000 || *rate_hz > 192000) {
        error = "--rate wants a rate in Hz from 8000 to 192000, got \"" + value + "\"";
        return false;
      }
      o.rate_hz = *rate_hz;
    } else if (name == "--seconds") {
      if (!take()) return false;
      const std::optional<double> seconds = host::ParseReal(value);
      if (!seconds || *seconds <= 0 || *seconds > 86400) {
        error = "--seconds wants a length above 0 and up to 86400, got \"" + value + "\"";
        return false;
      }
      o.seconds = *seconds;
      seconds_set = true;
    } else if (name == "--loops") {
      if (!take()) return false;
      const std::optional<uint32_t> loops = host::ParseUnsigned(value);
      if (!loops || *loops < 1 || *loops > 1000) {
        error = "--loops wants a count from 1 to 1000, got \"" + value + "\"";
        return false;
      }
      o.loops = *loops;
      loops_set = true;
    } else if (name == "--volume") {
      if (!take()) return false;
      const std::optional<uint32_t> volume = host::ParseUnsigned(value);
      if (!volume || *volume > 64) {
        error = "--volume wants 0 to 64, got \"" + value + "\"";
        return false;
      }
      o.volume = static_cast<uint16_t>(*volume);
    } else if (name == "-j" || name == "--jobs") {
      if (!take()) return false;
      const std::optional<uint32_t> jobs = host::ParseUnsigned(value);
      if (!jobs || *jobs < 1 || *jobs > kMostJobs) {
        error = name + " wants a count from 1 to " + std::to_string(kMostJobs) + ", got \"" +
                value + "\"";
        return false;
      }
      o.jobs = *jobs;
    } else if (name == "--info") {
      ok = flag(o.info);
    } else if (name == "--trace") {
      ok = flag(o.trace);
    } else if (name == "--force") {
      ok = flag(o.force);
    } else if (name == "--strict") {
      ok = flag(o.strict);
    } else if (name == "--json") {
      ok = flag(o.json);
    } else if (name == "-q" || name == "--quiet") {
      ok = flag(o.quiet);
    } else if (name == "--help" || name == "-h") {
      ok = flag(o.help);
    } else if (name == "--version") {
      ok = flag(o.version);
    } else {
      error = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
    if (!ok) return false;
  }
  if (o.help || o.version) {
    options = o;
    return true;
  }
  if (seconds_set && loops_set) {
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
  options = o;
  return true;
}

std::string VersionText() {
  return "modrender 1.0 (the poem show's player on the simulated PC; WAV and FLAC)\n";
}

std::string Usage() {
  return R"(Usage: modrender [options] FILE.mod -o OUT.wav|OUT.flac|-
       modrender [options] FILE.mod... [-O DIR] [-j N] [--json]
       modrender --info [--json] FILE.mod...
       modrender --trace FILE.mod

Plays four-channel modules through the poem show's player on the simulated
PC, as the show does, and writes what the sound card puts out as WAV or FLAC.

Output (a file is written under a temporary name and appears only when
complete; an existing file is replaced only with --force, the module itself
never):
  -o, --output FILE   the sound of one module: FILE.wav or FILE.flac, or "-"
                      for standard output, written as it is rendered (WAV
                      unless --format flac)
  -O, --output-dir DIR
                      each module's sound as DIR/NAME.wav, NAME its file name
                      without .mod; without -o and -O, in the current folder
  --format wav|flac   the format, whatever the name says (default: by the
                      name's extension; wav for -O and for -)
  -j, --jobs N        renders at once, each in a process of its own, 1 to )" +
         std::to_string(kMostJobs) + R"(
                      (default: the number of cores it may run on)
  --json              one line per module on standard output, a JSON object:
                      file, output, result, exit code, message, notes, length
                      of a pass, samples, effects used, limits hit
  --force             replace existing output files

Sound:
  --device sb|gus     sb (default): the Sound Blaster's 8-bit mono stream,
                      byte for byte, one byte per timer interrupt (16124 Hz);
                      gus: the Gravis UltraSound's 16-bit stereo at 44100 Hz
  --rate HZ           resample to HZ, 8000 to 192000, band-limited, 16-bit (on
                      the cores a render has to spare, the same samples)
  --loops N           stop when the order list has played N times, 1 to 1000
                      (default 1): at the row where the song position comes
                      back to an earlier order
  --seconds S         stop after S seconds instead, above 0 and up to 86400:
                      ceil(S x rate) samples at the card's rate
  --volume V          the player's master volume, 0 to 64 (default 64; the
                      show plays at 35)
  --strict            refuse a module whose last sample is cut short (by
                      default the missing bytes play as silence, with a note)

Looking:
  --info              print each module's header and the length of one pass
                      (for a file it cannot play, what it could read and why)
  --trace             print one line per row played: time, order, pattern,
                      row and the cells of channels 0 to 3 (note, sample,
                      effect)
  -q, --quiet         print only errors: no progress bar, notes or result
                      lines
  --help              this text
  --version           the program's version

A render that no --seconds bounds stops after )" +
         std::to_string(static_cast<int>(kLongest_s)) +
         R"( s at most. A progress bar
is drawn on standard error when it is a terminal. With more than one module,
or without -o, a line per module and a summary go to standard error.

Exit codes (for many modules: 0 when every one was rendered, else the code
of the first one in the order given that failed):
  0    done
  64   bad option or value; an output that is the module itself; a WAV file
       that the options make larger than 4 GiB
  65   the file is not a four-channel module (empty, cut short before its
       last sample, too large, another format)
  66   the file cannot be opened or read (missing, a folder, no permission)
  67   a module the player does not play (6 or 8 channels, song length 0,
       pattern numbers above 99, samples of 64 KiB or more, too large for
       the simulated PC's memory)
  70   an internal error
  73   the output cannot be created: it exists (use --force), is not a plain
       file (a device or a pipe), appeared while the module was rendered, or
       its folder does not exist or takes no new file
  74   the output could not be written (disk full, the file size limit)
  130  stopped by SIGINT; 143 by SIGTERM, 129 by SIGHUP: no output file is
       left
  141  standard output's reader went away (the render stops quietly, as
       programs that SIGPIPE ends do)
)";
}

}  // namespace modrender
