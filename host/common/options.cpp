#include "host/common/options.h"

#include <csignal>
#include <optional>
#include <set>
#include <utility>

#include "host/common/card_options.h"
#include "host/common/parse.h"
#include "pc/cmos.h"

namespace host {

bool ParseRtc(const std::string& text, std::tm& time) {
  // Exactly "YYYY-MM-DD HH:MM:SS".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  auto field = [&text](size_t at, size_t length, uint32_t& value) {
    const std::optional<uint32_t> read = ParseUnsigned(std::string_view(text).substr(at, length));
    if (read) value = *read;
    return read.has_value();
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

// What an output's name may not be: empty, or "-" (standard output carries
// the console's text). "" when it names a file.
std::string RefusedOutput(const std::string& name, const std::string& path) {
  if (path.empty()) return name + ": empty file name";
  if (path == "-") {
    return name +
           ": \"-\" would be standard output, where the show's console text goes; name a file";
  }
  return {};
}

OptionValue OutputFile(std::string& field) {
  OptionValue taken;
  taken.set = [&field](const std::string& name, const std::string& value) {
    std::string refused = RefusedOutput(name, value);
    if (refused.empty()) field = value;
    return refused;
  };
  taken.file = [](const std::string& value) { return value; };
  return taken;
}

// "T=FILE": the frame at T seconds of virtual time, into FILE.
OptionValue ScreenshotAt(std::vector<Screenshot>& shots) {
  OptionValue taken;
  taken.set = [&shots](const std::string& name, const std::string& value) {
    const size_t eq = value.find('=');
    const std::optional<double> time_s =
        eq == std::string::npos ? std::nullopt : ParseReal(std::string_view(value).substr(0, eq));
    if (!time_s || *time_s < 0 || *time_s > 86400) {
      return Wants(name, "T=FILE.png with T in seconds (0 to 86400)", value);
    }
    const Screenshot shot{*time_s, value.substr(eq + 1)};
    std::string refused = RefusedOutput(name, shot.path);
    if (refused.empty()) shots.push_back(shot);
    return refused;
  };
  taken.file = [](const std::string& value) { return value.substr(value.find('=') + 1); };
  return taken;
}

std::optional<int> VideoQuality(const std::string& text) {
  if (text == "low") return 28;
  if (text == "medium") return 20;
  if (text == "high") return 14;
  const std::optional<uint32_t> crf = ParseUnsigned(text);
  if (!crf || *crf > 51) return std::nullopt;
  return static_cast<int>(*crf);
}

}  // namespace

OptionTable PoemshowOptions(Options& o) {
  OptionTable table;
  table.usage =
      "Usage: poemshow [options]\n"
      "\n"
      "Runs the poem show on a simulated PC. The show asks for its sound device and\n"
      "base port on the machine's text screen: type the answers in the window, or\n"
      "pipe them to standard input, whose bytes are typed on the machine's keyboard\n"
      "(the console's text is also written to standard output).\n"
      "\n";
  pc::MachineConfig& machine = o.machine;
  table.groups = {
      {.title = "Front-end",
       .about = " (default: a live window with sound)",
       .rows =
           {
               {.name = "--headless",
                .takes = Flag(o.headless),
                .help = "no window and no sound device (also used when there\n"
                        "is no display, or the build has no SDL2)"},
               {.name = "--no-sound",
                .takes = Flag(o.no_sound),
                .help = "live window without an audio device: silent, paced\n"
                        "by the wall clock (also used when no device opens)"},
               {.name = "--latency",
                .value = "MS",
                .takes = Number(o.latency_ms, 20, 2000, "milliseconds, 20 to 2000"),
                .help = "how far the machine may run ahead of the sound heard,\n"
                        "20 to 2000 ms (default 60)"},
               {.name = "--stats",
                .takes = Flag(o.stats),
                .help = "print a few lines of figures at the end (the run's\n"
                        "virtual and wall time; in a window also the sound\n"
                        "device, its lead, underruns and frames shown)"},
               {.name = "--type-pace",
                .value = "MS",
                .takes = Number(machine.type_pace_ms, 0, kMaxTypePaceMs,
                                "milliseconds, 0 to " + std::to_string(kMaxTypePaceMs)),
                .help = "the bytes of standard input are typed one every MS\n"
                        "milliseconds of virtual time once the show waits for\n"
                        "a key, 0 to 5000, 0 at once (default 110, about nine\n"
                        "keys a second; the show then starts that much later)"},
               {.name = "--fast",
                .takes = Flag(o.fast),
                .help = "run as fast as the host can (default: paced by the\n"
                        "sound device, else by the wall clock); silent"},
               {.name = "--fullscreen",
                .takes = Flag(o.fullscreen),
                .help = "start the window in fullscreen"},
               {.name = "--window",
                .value = "WxH",
                .takes = Checked<PixelSize>(
                    [](const std::string& text) -> std::optional<PixelSize> {
                      const std::optional<PixelSize> size = ParseSize(text);
                      if (!size || size->width < 160 || size->height < 120 || size->width > 16384 ||
                          size->height > 16384) {
                        return std::nullopt;
                      }
                      return size;
                    },
                    "WIDTHxHEIGHT in pixels, 160x120 to 16384x16384",
                    [&o](const PixelSize& size) {
                      o.window_width = int(size.width);
                      o.window_height = int(size.height);
                    }),
                .help = "the window's first size in pixels, 160x120 to\n"
                        "16384x16384 (default: as large as comfortably fits;\n"
                        "a size larger than the screen is made to fit it)"},
               {.name = "--scale",
                .value = "N",
                .takes = Number(1, 16, "1 to 16 (the window is N times 320x240)",
                                [&o](uint32_t n) {
                                  o.window_width = int(320 * n);
                                  o.window_height = int(240 * n);
                                }),
                .help = "the window N times 320x240, 1 to 16 (4 gives 1280x960)"},
               {.name = "--audio-device",
                .value = "NAME",
                .takes = Text(o.audio_device, "device"),
                .help = "play the window's sound on the device NAME (default:\n"
                        "the system's default device); --audio-device list\n"
                        "prints the devices' names, one a line, and exits"},
               {.name = "--keys-by-position",
                .takes = Flag(o.keys_by_position),
                .help = "keys reach the machine by their places on the\n"
                        "keyboard, as on a US layout (default: as the\n"
                        "characters typed, see below)"},
           },
       .after = "Live window keys: Alt+Enter or F11 fullscreen, F12 screenshot (saved as\n"
                "poemshow-YYYYMMDD-HHMMSS.png in the current folder, never over a file), Pause\n"
                "(or P, unless the machine waits for a key) pauses and goes on (the show's time\n"
                "and sound stand still), the keyboard's volume keys, and + (or =), - and M\n"
                "unless the machine waits for a key, set the volume in steps of 10 % and mute\n"
                "(the recordings keep the machine's own sound), Ctrl+Shift+V or Shift+Insert\n"
                "types the clipboard's text (at most 4096 characters), Esc or closing the\n"
                "window ends the run. Every other key goes to the machine: a key that makes a\n"
                "character goes as the keys that type it on the machine's US keyboard (Shift\n"
                "included), any other key by its place. After the show, or an error, the\n"
                "machine's screen stays until a key is pressed or the window is closed.\n"},
      {.title = "Module",
       .rows = {{.name = "--module",
                 .value = "FILE",
                 .takes = Text(o.module_path, "file"),
                 .help = "play FILE instead of the shipped poemtune.mod (any\n"
                         "four-channel module; refused as modrender refuses)"}}},
      {.title = "Recording",
       .about = " (an existing file is never replaced without --force; every output\n"
                "appears only when the run ends well, complete; a failed or stopped run\n"
                "leaves none, and no temporary file)",
       .rows =
           {
               {.name = "--screenshot",
                .value = "T=FILE",
                .takes = ScreenshotAt(o.screenshots),
                .help = "the frame shown at T seconds of virtual time after\n"
                        "power-on, as a 1600x1200 PNG (a mode 13h pixel 5\n"
                        "wide and 3 tall, text screens scaled sharp);\n"
                        "repeatable"},
               {.name = "--frames",
                .value = "DIR",
                .takes = Text(o.frames_dir, "folder"),
                .help = "every displayed frame as DIR/frame_NNNNNN.png at its\n"
                        "native size, 320x400 in mode 13h (pixel rows not\n"
                        "aspect-corrected), 720x400 for text screens; DIR is\n"
                        "created if missing; with --force this run's frames\n"
                        "replace the earlier frame_*.png there"},
               {.name = "--wav",
                .value = "FILE",
                .takes = OutputFile(o.wav_path),
                .help = "the sound: 8-bit mono at the timer's actual rate for\n"
                        "the Sound Blaster and the port DAC (one byte per\n"
                        "timer interrupt), 16-bit stereo at the card's rate\n"
                        "for the GUS"},
               {.name = "--video",
                .value = "FILE.mp4",
                .takes = OutputFile(o.video_path),
                .help = "the whole run as H.264 and AAC (plays in a browser):\n"
                        "every scanned-out frame at its virtual time, enlarged\n"
                        "with sharp pixels, with the sound; made by the\n"
                        "ffmpeg program"},
               {.name = "--video-size",
                .value = "WxH",
                .takes = Checked<PixelSize>(
                    [](const std::string& text) -> std::optional<PixelSize> {
                      const std::optional<PixelSize> size = ParseSize(text);
                      if (!size || size->width * 3 != size->height * 4 || size->width % 2 != 0 ||
                          size->height % 2 != 0 || size->width < 320 || size->width > 3840) {
                        return std::nullopt;
                      }
                      return size;
                    },
                    "a 4:3 size WIDTHxHEIGHT, both even, 320x240 to 3840x2880",
                    [&o](const PixelSize& size) {
                      o.video_width = int(size.width);
                      o.video_height = int(size.height);
                    }),
                .help = "the video's size, 4:3, both even, 320x240 to\n"
                        "3840x2880 (default 1280x960; a whole multiple of\n"
                        "320x240 gives every pixel the same size)"},
               {.name = "--video-quality",
                .value = "Q",
                .takes = Checked<int>(VideoQuality, "low, medium, high or a rate factor 0 to 51",
                                      [&o](int crf) { o.video_crf = crf; }),
                .help = "low, medium or high (x264's rate factor 28, 20, 14;\n"
                        "default medium), or the rate factor itself, 0 to 51:\n"
                        "lower is better and larger"},
               {.name = "--contact-sheet",
                .value = "FILE",
                .takes = OutputFile(o.contact_sheet_path),
                .help = "one PNG of the run's key moments (the still screens,\n"
                        "plasma frames, the black end), each labelled with its\n"
                        "virtual time"},
               {.name = "--timeline",
                .takes = Flag(o.timeline),
                .help = "print the machine's timeline to standard error"},
               {.name = "--force", .takes = Flag(o.force), .help = "replace existing output files"},
           }},
      {.title = "Machine",
       .rows = Joined({
           {
               {.name = "--rtc",
                .value = "\"YYYY-MM-DD HH:MM:SS\"",
                .takes = Checked<std::tm>(
                    [](const std::string& text) -> std::optional<std::tm> {
                      std::tm time;
                      if (!ParseRtc(text, time)) return std::nullopt;
                      return time;
                    },
                    "\"YYYY-MM-DD HH:MM:SS\" (a real date, years 1900 to 2099)",
                    [&machine](const std::tm& time) { machine.rtc_start = time; }),
                .help = "start of the real-time clock, years 1900 to 2099\n"
                        "(default: the host's local time)"},
               {.name = "--memory",
                .value = "KIB",
                .takes =
                    Number(machine.memory_kib, 1, pc::kMaxMemoryKib,
                           "KiB of conventional memory, 1 to " + std::to_string(pc::kMaxMemoryKib)),
                .help = "conventional memory, 1 to 640 (default 640)"},
               {.name = "--dos-dir",
                .value = "DIR",
                .takes = Text(machine.dos_directory, "folder"),
                .help = "host folder used as the DOS current directory\n"
                        "(default: the folder of the shipped poemtune.mod)"},
           },
           CardOptionRows(machine),
           {
               {.name = "--cpu-speed",
                .value = "X",
                .takes = Real(machine.cpu_speed, 0.01, 1000, "a factor from 0.01 to 1000"),
                .help = "CPU speed factor for display memory (default 1.0)"},
           },
       })},
      {.title = "Other",
       .rows =
           {
               {.name = "--help", .alias = "-h", .takes = Flag(o.help), .help = "this text"},
               {.name = "--version", .takes = Flag(o.version), .help = "the program's version"},
           }},
  };
  table.exit_codes = {
      {exit_code::kOk, "the show ran to its end"},
      {exit_code::kUsage, "bad option or value"},
      {exit_code::kNotAModule, "--module: the file is not a four-channel module"},
      {exit_code::kNoInput, "the DOS folder does not exist; --module: the file cannot be read"},
      {exit_code::kRefused, "--module: a module the player does not play"},
      {exit_code::kToolMissing,
       "--video: the ffmpeg program was not found or could not be started"},
      {exit_code::kToolFailed, "--video: ffmpeg failed (its own message comes before)"},
      {exit_code::kCannotCreate,
       "an output cannot be created: it exists (use --force), is not a plain\n"
       "file (a device or a pipe), appeared during the run, or its folder\n"
       "does not exist or takes no new file"},
      {exit_code::kWriteFailed,
       "an output could not be written (disk full, the file size limit, a\n"
       "failed write to standard output); no output file is kept"},
      {exit_code::kClosed,
       "live window: the window was closed (also by another program) or Esc\n"
       "was pressed (the output files are completed up to there)"},
      {exit_code::kDisplayLost,
       "live window: the connection to the display was lost (no output file\n"
       "is kept)"},
      {100, "the module file broke off while it was read (disk read error)"},
      {106, "an answer to the menu was not a whole number"},
      {203, "not enough memory for the picture"},
      {exit_code::ForSignal(SIGHUP),
       "stopped by SIGHUP (128 + the signal's number): in a window or\n"
       "headless, the run ends at once and no output file is kept"},
      {exit_code::ForSignal(SIGINT), "stopped by SIGINT (Ctrl+C), as 129"},
      {exit_code::ForSignal(SIGTERM), "stopped by SIGTERM, as 129"},
  };
  table.exit_after = "  other codes of the show's run-time errors pass through as they are\n";
  return table;
}

Status ParseOptions(const std::vector<std::string>& args, Options& options) {
  Options o;
  const OptionTable table = PoemshowOptions(o);
  const OptionsRead read = table.Read(args);
  auto refuse = [](const std::string& error) { return Status::Fail(exit_code::kUsage, error); };
  if (!read.ok()) return refuse(read.error);
  if (read.Has("--window") && read.Has("--scale")) {
    return refuse("--window and --scale both set the window's size; give one");
  }
  // A file named twice: the option that names it again is at fault.
  std::set<std::string> outputs;
  for (const GivenOption& given : read.given) {
    if (!given.row->takes.file) continue;
    const std::string file = given.row->takes.file(given.value);
    if (!outputs.insert(file).second) {
      return refuse(given.name + ": \"" + file + "\" is named as an output twice");
    }
  }
  if (!o.audio_device.empty() && o.audio_device != "list" && (o.no_sound || o.fast || o.headless)) {
    return refuse(std::string("--audio-device chooses the window's sound device, which ") +
                  (o.no_sound ? "--no-sound"
                   : o.fast   ? "--fast"
                              : "--headless") +
                  " leaves out");
  }
  if ((read.Has("--video-size") || read.Has("--video-quality")) && o.video_path.empty()) {
    return refuse(
        "--video-size and --video-quality shape the video of --video, which is not given");
  }
  // The machine as a whole: the cards must not share ports.
  if (const pc::ConfigFault fault = pc::CheckConfig(o.machine)) return refuse(DescribeFault(fault));
  options = std::move(o);
  return {};
}

std::string VersionText() {
#ifdef POEM_HAVE_SDL
  return "poemshow 1.0 (simulated PC, live window and headless front-ends)\n";
#else
  return "poemshow 1.0 (simulated PC, headless front-end)\n";
#endif
}

std::string UsageText() {
  Options unused;
  return PoemshowOptions(unused).Help();
}

}  // namespace host
