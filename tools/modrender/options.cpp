#include "tools/modrender/options.h"

#include <optional>

#include "host/common/parse.h"

namespace modrender {

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  bool seconds_set = false;
  bool loops_set = false;
  bool only_inputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_inputs || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!o.input.empty()) {
        error = "one module at a time: \"" + o.input + "\" and \"" + arg + "\"";
        return false;
      }
      if (arg.empty()) {
        error = "empty module file name";
        return false;
      }
      o.input = arg;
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
      ok = take();
      if (ok && value.empty()) {
        error = name + ": empty file name";
        return false;
      }
      o.output = value;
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
    } else if (name == "--info") {
      ok = flag(o.info);
    } else if (name == "--trace") {
      ok = flag(o.trace);
    } else if (name == "--force") {
      ok = flag(o.force);
    } else if (name == "--help" || name == "-h") {
      ok = flag(o.help);
    } else {
      error = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
    if (!ok) return false;
  }
  if (o.help) {
    options = o;
    return true;
  }
  if (seconds_set && loops_set) {
    error = "--seconds and --loops both say when to stop; give one";
    return false;
  }
  if (o.input.empty()) {
    error = "no module file named (see --help)";
    return false;
  }
  if (o.output.empty() && !o.info && !o.trace) {
    error = "nothing to do: name the output with -o FILE.wav (or -), or ask for --info or --trace";
    return false;
  }
  if (o.output == "-" && (o.info || o.trace)) {
    error = "-o - writes the sound to standard output, which --info and --trace also use";
    return false;
  }
  if (o.rate_hz != 0 && o.output.empty()) {
    error = "--rate needs an output (-o)";
    return false;
  }
  options = o;
  return true;
}

std::string Usage() {
  return R"(Usage: modrender [options] FILE.mod -o OUT.wav
       modrender --info FILE.mod
       modrender --trace FILE.mod

Plays a four-channel module through the poem show's player on the simulated
PC, as the show does, and writes what the sound card puts out as a WAV file.

  -o, --output FILE   the WAV file; "-" writes it to standard output. An
                      existing file is replaced only with --force; the file
                      is written under a temporary name and appears only when
                      complete
  --device sb|gus     sb (default): the Sound Blaster's 8-bit mono stream,
                      byte for byte, one byte per timer interrupt (16124 Hz);
                      gus: the Gravis UltraSound's 16-bit stereo at 44100 Hz
  --rate HZ           resample to HZ (8000 to 192000), band-limited, 16-bit
  --loops N           stop when the order list has played N times (default 1):
                      at the row where the song position comes back to an
                      earlier order
  --seconds S         stop after S seconds instead
  --volume V          the player's master volume, 0 to 64 (default 64; the
                      show plays at 35)
  --info              print the module's header and the length of one pass
  --trace             print one line per row played: time, order, pattern,
                      row and the four cells (note, sample, effect)
  --force             replace an existing output file
  --help              this text

A render that no --seconds bounds stops after )" +
         std::to_string(static_cast<int>(kLongest_s)) +
         R"( s at most. A progress bar is drawn
on standard error when it is a terminal.

Exit codes:
  0    done
  64   bad option or value
  65   the file is not a four-channel module (empty, cut short, too large,
       another format)
  66   the file cannot be opened or read (missing, a folder, no permission)
  67   a module the player does not play (6 or 8 channels, song length 0,
       pattern numbers above 99, samples of 64 KiB or more, too large for
       the simulated PC's memory)
  73   the output cannot be created: it exists (use --force), is not a plain
       file (a device or a pipe), appeared while the module was rendered, or
       its folder does not exist or takes no new file
  74   the output could not be written (disk full, the file size limit)
  130  stopped by SIGINT; 143 by SIGTERM, 129 by SIGHUP: no output file is
       left
)";
}

}  // namespace modrender
