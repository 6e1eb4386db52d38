#include "host/common/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "host/common/card_options.h"
#include "host/common/parse.h"
#include "pc/cmos.h"

namespace host {

namespace {

// The shared number readers (host/common/parse.h) in the form this parser
// uses: true and the value set, or false and the value left alone.
template <typename T, typename Read>
bool Into(const std::string& text, T& value, Read read) {
  const auto read_value = read(text);
  if (!read_value) return false;
  value = *read_value;
  return true;
}
bool ParseUnsigned(const std::string& text, uint32_t& value) {
  return Into(text, value, [](const std::string& t) { return host::ParseUnsigned(t); });
}
bool ParseReal(const std::string& text, double& value) {
  return Into(text, value, [](const std::string& t) { return host::ParseReal(t); });
}
bool ParseHexPort(const std::string& text, uint16_t& port) {
  return Into(text, port, [](const std::string& t) { return host::ParseHexPort(t); });
}
// "WIDTHxHEIGHT", two whole numbers.
bool ParseSize(const std::string& text, uint32_t& width, uint32_t& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseUnsigned(text.substr(0, x), width) &&
         ParseUnsigned(text.substr(x + 1), height);
}

}  // namespace

bool ParseRtc(const std::string& text, std::tm& time) {
  // Exactly "YYYY-MM-DD HH:MM:SS".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  auto field = [&text](size_t at, size_t length, uint32_t& value) {
    return ParseUnsigned(text.substr(at, length), value);
  };
  uint32_t year, month, day, hours, minutes, seconds;
  if (!field(0, 4, year) || !field(5, 2, month) || !field(8, 2, day) || !field(11, 2, hours) ||
      !field(14, 2, minutes) || !field(17, 2, seconds)) {
    return false;
  }
  if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      static_cast<int>(day) > pc::DaysInMonth(static_cast<int>(year), static_cast<int>(month)) ||
      hours > 23 || minutes > 59 || seconds > 59) {
    return false;
  }
  time = std::tm{};
  time.tm_year = static_cast<int>(year) - 1900;
  time.tm_mon = static_cast<int>(month) - 1;
  time.tm_mday = static_cast<int>(day);
  time.tm_hour = static_cast<int>(hours);
  time.tm_min = static_cast<int>(minutes);
  time.tm_sec = static_cast<int>(seconds);
  return true;
}

namespace {

bool ParseInto(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  std::set<std::string> outputs;
  bool video_shaped = false;  // --video-size or --video-quality given
  auto claim_output = [&outputs, &error](const std::string& path, const std::string& option) {
    if (path.empty()) {
      error = option + ": empty file name";
      return false;
    }
    if (path == "-") {
      // Standard output carries the console's text.
      error = option +
              ": \"-\" would be standard output, where the show's console text goes; "
              "name a file";
      return false;
    }
    if (!outputs.insert(path).second) {
      error = option + ": \"" + path + "\" is named as an output twice";
      return false;
    }
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::string value;
    bool has_inline_value = false;
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos && arg.compare(0, 13, "--screenshot=") != 0) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_inline_value = true;
      } else if (arg.compare(0, 13, "--screenshot=") == 0) {
        name = "--screenshot";
        value = arg.substr(13);
        has_inline_value = true;
      }
    }
    auto take_value = [&]() -> bool {
      if (has_inline_value) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto flag = [&](bool& target) -> bool {
      if (has_inline_value) {
        error = name + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    bool ok = true;
    if (name == "--headless") {
      ok = flag(o.headless);
    } else if (name == "--fast") {
      ok = flag(o.fast);
    } else if (name == "--no-sound") {
      ok = flag(o.no_sound);
    } else if (name == "--stats") {
      ok = flag(o.stats);
    } else if (name == "--latency") {
      if (!take_value()) return false;
      if (!ParseUnsigned(value, o.latency_ms) || o.latency_ms < 20 || o.latency_ms > 2000) {
        error = "--latency wants milliseconds, 20 to 2000, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--fullscreen") {
      ok = flag(o.fullscreen);
    } else if (name == "--window") {
      if (!take_value()) return false;
      uint32_t w = 0, h = 0;
      if (!ParseSize(value, w, h) || w < 160 || h < 120 || w > 16384 || h > 16384) {
        error =
            "--window wants WIDTHxHEIGHT in pixels, 160x120 to 16384x16384, got \"" + value + "\"";
        return false;
      }
      if (o.window_width != 0) {
        error = "--window and --scale both set the window's size; give one";
        return false;
      }
      o.window_width = int(w);
      o.window_height = int(h);
    } else if (name == "--scale") {
      if (!take_value()) return false;
      uint32_t n = 0;
      if (!ParseUnsigned(value, n) || n < 1 || n > 16) {
        error = "--scale wants 1 to 16 (the window is N times 320x240), got \"" + value + "\"";
        return false;
      }
      if (o.window_width != 0) {
        error = "--window and --scale both set the window's size; give one";
        return false;
      }
      o.window_width = int(320 * n);
      o.window_height = int(240 * n);
    } else if (name == "--keys-by-position") {
      ok = flag(o.keys_by_position);
    } else if (name == "--audio-device") {
      if (!take_value()) return false;
      if (value.empty()) {
        error = "--audio-device: empty device name (--audio-device list names them)";
        return false;
      }
      o.audio_device = value;
    } else if (name == "--module") {
      if (!take_value()) return false;
      if (value.empty()) {
        error = "--module: empty file name";
        return false;
      }
      o.module_path = value;
    } else if (name == "--type-pace") {
      if (!take_value()) return false;
      if (!ParseUnsigned(value, o.machine.type_pace_ms) ||
          o.machine.type_pace_ms > kMaxTypePaceMs) {
        error = "--type-pace wants milliseconds, 0 to " + std::to_string(kMaxTypePaceMs) +
                ", got \"" + value + "\"";
        return false;
      }
    } else if (name == "--timeline") {
      ok = flag(o.timeline);
    } else if (name == "--force") {
      ok = flag(o.force);
    } else if (name == "--help" || name == "-h") {
      ok = flag(o.help);
    } else if (name == "--version") {
      ok = flag(o.version);
    } else if (name == "--no-sb") {
      bool on = false;
      ok = flag(on);
      o.machine.sb.present = false;
    } else if (name == "--no-gus") {
      bool on = false;
      ok = flag(on);
      o.machine.gus.present = false;
    } else if (name == "--screenshot") {
      if (!take_value()) return false;
      size_t eq = value.find('=');
      Screenshot shot;
      if (eq == std::string::npos || !ParseReal(value.substr(0, eq), shot.time_s) ||
          shot.time_s < 0 || shot.time_s > 86400) {
        error =
            "--screenshot wants T=FILE.png with T in seconds (0 to 86400), got \"" + value + "\"";
        return false;
      }
      shot.path = value.substr(eq + 1);
      if (!claim_output(shot.path, name)) return false;
      o.screenshots.push_back(shot);
    } else if (name == "--frames") {
      if (!take_value()) return false;
      if (value.empty()) {
        error = "--frames: empty folder name";
        return false;
      }
      o.frames_dir = value;
    } else if (name == "--wav") {
      if (!take_value() || !claim_output(value, name)) return false;
      o.wav_path = value;
    } else if (name == "--video") {
      if (!take_value() || !claim_output(value, name)) return false;
      o.video_path = value;
    } else if (name == "--video-size") {
      if (!take_value()) return false;
      uint32_t w = 0, h = 0;
      if (!ParseSize(value, w, h) || w * 3 != h * 4 || w % 2 != 0 || h % 2 != 0 || w < 320 ||
          w > 3840) {
        error =
            "--video-size wants a 4:3 size WIDTHxHEIGHT, both even, 320x240 to 3840x2880, got \"" +
            value + "\"";
        return false;
      }
      o.video_width = int(w);
      o.video_height = int(h);
      video_shaped = true;
    } else if (name == "--video-quality") {
      if (!take_value()) return false;
      uint32_t crf = 0;
      if (value == "low") {
        o.video_crf = 28;
      } else if (value == "medium") {
        o.video_crf = 20;
      } else if (value == "high") {
        o.video_crf = 14;
      } else if (ParseUnsigned(value, crf) && crf <= 51) {
        o.video_crf = int(crf);
      } else {
        error = "--video-quality wants low, medium, high or a rate factor 0 to 51, got \"" + value +
                "\"";
        return false;
      }
      video_shaped = true;
    } else if (name == "--contact-sheet") {
      if (!take_value() || !claim_output(value, name)) return false;
      o.contact_sheet_path = value;
    } else if (name == "--rtc") {
      if (!take_value()) return false;
      std::tm t;
      if (!ParseRtc(value, t)) {
        error = "--rtc wants \"YYYY-MM-DD HH:MM:SS\" (a real date, years 1900 to 2099), got \"" +
                value + "\"";
        return false;
      }
      o.machine.rtc_start = t;
    } else if (name == "--memory") {
      if (!take_value()) return false;
      if (!ParseUnsigned(value, o.machine.memory_kib) || o.machine.memory_kib < 1 ||
          o.machine.memory_kib > pc::kMaxMemoryKib) {
        error = "--memory wants KiB of conventional memory, 1 to 640, got \"" + value + "\"";
        return false;
      }
    } else if (name == "--dos-dir") {
      if (!take_value()) return false;
      if (value.empty()) {
        error = "--dos-dir: empty folder name";
        return false;
      }
      o.machine.dos_directory = value;
    } else if (name == "--sb-port" || name == "--gus-port") {
      if (!take_value()) return false;
      uint16_t port;
      const bool sb = name == "--sb-port";
      if (!ParseHexPort(value, port) ||
          !(sb ? pc::SbDspConfig::IsBasePort(port) : pc::Gf1Config::IsBasePort(port))) {
        error = name + " wants a hexadecimal base port 210 to 260 in steps of 10, got \"" + value +
                "\"";
        return false;
      }
      (sb ? o.machine.sb.port : o.machine.gus.port) = port;
    } else if (name == "--dac-port") {
      if (!take_value()) return false;
      uint16_t port;
      if (!ParseHexPort(value, port) || !pc::PortDacConfig::IsPort(port)) {
        error =
            "--dac-port wants a hexadecimal port 100 to 3FF outside the video ports 3B0 to "
            "3DF, got \"" +
            value + "\"";
        return false;
      }
      o.machine.dac.port = port;
    } else if (name == "--gus-memory") {
      if (!take_value()) return false;
      if (!ParseUnsigned(value, o.machine.gus.memory_kib) ||
          !pc::Gf1Config::IsMemorySize(o.machine.gus.memory_kib)) {
        error = "--gus-memory wants 256, 512 or 1024 (KiB), got \"" + value + "\"";
        return false;
      }
    } else if (name == "--cpu-speed") {
      if (!take_value()) return false;
      if (!ParseReal(value, o.machine.cpu_speed) || o.machine.cpu_speed < 0.01 ||
          o.machine.cpu_speed > 1000) {
        error = "--cpu-speed wants a factor from 0.01 to 1000, got \"" + value + "\"";
        return false;
      }
    } else {
      error = "unknown option \"" + arg + "\" (see --help)";
      return false;
    }
    if (!ok) return false;
  }
  if (!o.audio_device.empty() && o.audio_device != "list" && (o.no_sound || o.fast || o.headless)) {
    error = std::string("--audio-device chooses the window's sound device, which ") +
            (o.no_sound ? "--no-sound"
             : o.fast   ? "--fast"
                        : "--headless") +
            " leaves out";
    return false;
  }
  if (video_shaped && o.video_path.empty()) {
    error = "--video-size and --video-quality shape the video of --video, which is not given";
    return false;
  }
  // The machine as a whole: the cards must not share ports.
  if (const pc::ConfigFault fault = pc::CheckConfig(o.machine)) {
    error = DescribeFault(fault);
    return false;
  }
  options = o;
  return true;
}

}  // namespace

Status ParseOptions(const std::vector<std::string>& args, Options& options) {
  std::string error;
  if (!ParseInto(args, options, error)) return Status::Fail(exit_code::kUsage, error);
  return {};
}

std::string VersionText() {
#ifdef POEM_HAVE_SDL
  return "poemshow 1.0 (simulated PC, live window and headless front-ends)\n";
#else
  return "poemshow 1.0 (simulated PC, headless front-end)\n";
#endif
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + R"( [options]

Runs the poem show on a simulated PC. The show asks for its sound device and
base port on the machine's text screen: type the answers in the window, or
pipe them to standard input, whose bytes are typed on the machine's keyboard
(the console's text is also written to standard output).

Front-end (default: a live window with sound):
  --headless            no window and no sound device (also used when there
                        is no display, or the build has no SDL2)
  --no-sound            live window without an audio device: silent, paced
                        by the wall clock (also used when no device opens)
  --latency MS          how far the machine may run ahead of the sound heard,
                        20 to 2000 ms (default 60)
  --stats               print a few lines of figures at the end (the run's
                        virtual and wall time; in a window also the sound
                        device, its lead, underruns and frames shown)
  --type-pace MS        the bytes of standard input are typed one every MS
                        milliseconds of virtual time once the show waits for
                        a key, 0 to 5000, 0 at once (default 110, about nine
                        keys a second; the show then starts that much later)
  --fast                run as fast as the host can (default: paced by the
                        sound device, else by the wall clock); silent
  --fullscreen          start the window in fullscreen
  --window WxH          the window's first size in pixels, 160x120 to
                        16384x16384 (default: as large as comfortably fits;
                        a size larger than the screen is made to fit it)
  --scale N             the window N times 320x240, 1 to 16 (4 gives 1280x960)
  --audio-device NAME   play the window's sound on the device NAME (default:
                        the system's default device); --audio-device list
                        prints the devices' names, one a line, and exits
  --keys-by-position    keys reach the machine by their places on the
                        keyboard, as on a US layout (default: as the
                        characters typed, see below)
Live window keys: Alt+Enter or F11 fullscreen, F12 screenshot (saved as
poemshow-YYYYMMDD-HHMMSS.png in the current folder, never over a file), Pause
(or P, unless the machine waits for a key) pauses and goes on (the show's time
and sound stand still), the keyboard's volume keys, and + (or =), - and M
unless the machine waits for a key, set the volume in steps of 10 % and mute
(the recordings keep the machine's own sound), Ctrl+Shift+V or Shift+Insert
types the clipboard's text (at most 4096 characters), Esc or closing the
window ends the run. Every other key goes to the machine: a key that makes a
character goes as the keys that type it on the machine's US keyboard (Shift
included), any other key by its place. After the show, or an error, the
machine's screen stays until a key is pressed or the window is closed.
Module:
  --module FILE         play FILE instead of the shipped poemtune.mod (any
                        four-channel module; refused as modrender refuses)
Recording (an existing file is never replaced without --force; every output
appears only when the run ends well, complete; a failed or stopped run
leaves none, and no temporary file):
  --screenshot T=FILE   the frame shown at T seconds of virtual time after
                        power-on, as a 1600x1200 PNG (a mode 13h pixel 5
                        wide and 3 tall, text screens scaled sharp);
                        repeatable
  --frames DIR          every displayed frame as DIR/frame_NNNNNN.png at its
                        native size, 320x400 in mode 13h (pixel rows not
                        aspect-corrected), 720x400 for text screens; DIR is
                        created if missing; with --force this run's frames
                        replace the earlier frame_*.png there
  --wav FILE            the sound: 8-bit mono at the timer's actual rate for
                        the Sound Blaster and the port DAC (one byte per
                        timer interrupt), 16-bit stereo at the card's rate
                        for the GUS
  --video FILE.mp4      the whole run as H.264 and AAC (plays in a browser):
                        every scanned-out frame at its virtual time, enlarged
                        with sharp pixels, with the sound; made by the
                        ffmpeg program
  --video-size WxH      the video's size, 4:3, both even, 320x240 to
                        3840x2880 (default 1280x960; a whole multiple of
                        320x240 gives every pixel the same size)
  --video-quality Q     low, medium or high (x264's rate factor 28, 20, 14;
                        default medium), or the rate factor itself, 0 to 51:
                        lower is better and larger
  --contact-sheet FILE  one PNG of the run's key moments (the still screens,
                        plasma frames, the black end), each labelled with its
                        virtual time
  --timeline            print the machine's timeline to standard error
  --force               replace existing output files
Machine:
  --rtc "YYYY-MM-DD HH:MM:SS"  start of the real-time clock, years 1900 to
                        2099 (default: the host's local time)
  --memory KIB          conventional memory, 1 to 640 (default 640)
  --dos-dir DIR         host folder used as the DOS current directory
                        (default: the folder of the shipped poemtune.mod)
  --sb-port P           Sound Blaster base port, hex 210..260 (default 220)
  --no-sb               no Sound Blaster in the machine
  --dac-port P          port of the 8-bit DAC, hex 100 to 3FF outside the
                        video ports 3B0 to 3DF (default 378)
  --gus-port P          GUS base port, hex 210..260 (default 240)
  --gus-memory KIB      GUS memory: 256, 512 or 1024 (default 1024)
  --no-gus              no GUS in the machine
  --cpu-speed X         CPU speed factor for display memory (default 1.0)
Other:
  --help                this text
  --version             the program's version

Exit codes:
  0    the show ran to its end
  100  the module file broke off while it was read (disk read error)
  106  an answer to the menu was not a whole number
  203  not enough memory for the picture
  other codes of the show's run-time errors pass through likewise
  64   bad option or value
  65   --module: the file is not a four-channel module
  66   the DOS folder does not exist; --module: the file cannot be read
  67   --module: a module the player does not play
  73   an output cannot be created: it exists (use --force), is not a plain
       file (a device or a pipe), appeared during the run, or its folder
       does not exist or takes no new file
  74   an output could not be written (disk full, the file size limit, a
       failed write to standard output); no output file is kept
  69   --video: the ffmpeg program was not found or could not be started
  70   --video: ffmpeg failed (its own message comes before)
  80   live window: the window was closed (also by another program) or Esc
       was pressed (the output files are completed up to there)
  81   live window: the connection to the display was lost (no output file
       is kept)
  130  stopped by SIGINT (Ctrl+C); 143 by SIGTERM, 129 by SIGHUP (128 + the
       signal's number), in a window or headless: the run ends at once and
       no output file is kept
)";
}

}  // namespace host
