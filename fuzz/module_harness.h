// Runs the player's loader and sequencers on one module file, on a fresh
// simulated PC, and checks what they did against an independent reading of
// the same bytes. Shared by the fuzz targets and the robustness tests: every
// check returns a description of the first thing that went wrong, or an
// empty string when everything held.
//
// The sample and pattern blocks live inside the machine's 1 MiB address
// space, so a sanitizer cannot see a read that strays from one block into
// another. The checks therefore hold the player to what it can reach: after
// a load, every block holds exactly the file's bytes; during play, every
// voice's end lies within the bytes of the block it plays, and every index
// into the song and the tables is inside what the loader filled.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/platform.h"
#include "output/gus.h"
#include "output/playback.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"

namespace fuzz {

enum class Path { kSoftware, kGus };

inline const char* PathName(Path path) {
  return path == Path::kGus ? "GUS path" : "software path";
}

// ---- An independent reading of the file ------------------------------------

// Row 0 of the finetune period table, lowest note first.
inline constexpr uint16_t kRow0Periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// The machine's heap at 640 KiB: paragraphs 1900h..A000h.
inline constexpr uint32_t kHeapBytes = (640u * 64u - 0x1900u) * 16u;
inline constexpr uint32_t kGusBufferBytes = 65528;
inline constexpr uint32_t kGusMemoryBytes = 256u * 1024u;

inline uint32_t Paragraphs(uint32_t bytes) {
  return ((bytes == 0 ? 1 : bytes) + 15) / 16 * 16;
}

enum class Outcome {
  kLoaded,     // LoadModule returns 1
  kRefused,    // LoadModule returns 0
  kTruncated,  // the program ends with run-time error 100
};

struct SampleFacts {
  uint32_t stored_bytes = 0;  // header words x 2, as the file claims
  uint32_t file_offset = 0;   // where its bytes start in the file
  uint8_t finetune = 0;
  uint8_t volume = 0;       // clamped to 64
  uint16_t loop_start = 0;  // in bytes, 16-bit
  uint16_t loop_length = 0;
};

struct ModuleFacts {
  Outcome outcome = Outcome::kTruncated;
  uint32_t needed_bytes = 0;  // bytes the loader reads before it stops
  int sample_count = 0;
  uint8_t song_length = 0;  // as played (at most 128)
  uint8_t highest_pattern = 0;
  uint32_t pattern_offset = 0;
  SampleFacts samples[31];
};

inline uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline bool SignatureIs(const uint8_t* p, const char* text) {
  return std::memcmp(p, text, 4) == 0;
}

// What the loader must do with `data` on `path`, worked out from the format
// alone: which bytes it reads, where it stops, and with which result.
inline ModuleFacts ReadFacts(const uint8_t* data, size_t size, Path path) {
  ModuleFacts f;
  auto need = [&](uint32_t bytes) {
    f.needed_bytes = bytes;
    return size >= bytes;
  };
  if (!need(1084)) return f;  // the signature is read first
  const uint8_t* sig = data + 1080;
  if (SignatureIs(sig, "6CHN") || SignatureIs(sig, "8CHN") || SignatureIs(sig, "FLT8")) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  const bool long_form = SignatureIs(sig, "M.K.") || SignatureIs(sig, "FLT4");
  f.sample_count = long_form ? 31 : 15;
  const uint32_t headers_end = 20 + 30u * static_cast<uint32_t>(f.sample_count);
  if (!need(headers_end)) return f;
  bool too_long = false;
  for (int i = 0; i < f.sample_count; ++i) {
    const uint8_t* h = data + 20 + 30 * i;
    SampleFacts& s = f.samples[i];
    const uint16_t words = Word(h + 22);
    too_long = too_long || words >= 32768;
    s.stored_bytes = words * 2u;
    s.finetune = h[24];
    s.volume = h[25] > 64 ? 64 : h[25];
    s.loop_start = Word(h + 26);
    s.loop_length = Word(h + 28);
    if (long_form) {
      s.loop_start = static_cast<uint16_t>(s.loop_start * 2);
      s.loop_length = static_cast<uint16_t>(s.loop_length * 2);
    }
  }
  if (too_long) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  if (!need(headers_end + 1)) return f;
  const uint8_t length = data[headers_end];
  if (length == 0) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  f.song_length = length > 128 ? 128 : length;
  const uint32_t orders = headers_end + 2;
  f.pattern_offset = orders + 128 + (long_form ? 4 : 0);
  if (!need(f.pattern_offset)) return f;
  for (int i = 0; i < 128; ++i) {
    if (data[orders + i] > f.highest_pattern) f.highest_pattern = data[orders + i];
  }
  if (f.highest_pattern >= 100) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  uint32_t heap_used = 0;
  uint32_t at = f.pattern_offset;
  for (int p = 0; p <= f.highest_pattern; ++p) {
    heap_used += 1024;
    at += 1024;
    if (!need(at)) return f;
  }
  if (path == Path::kGus && kHeapBytes - heap_used < kGusBufferBytes) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  for (int i = 0; i < f.sample_count; ++i) {
    SampleFacts& s = f.samples[i];
    s.file_offset = at;
    if (path == Path::kGus) {
      if (s.stored_bytes > kGusBufferBytes) {
        f.outcome = Outcome::kRefused;
        return f;
      }
    } else {
      if (s.stored_bytes > kHeapBytes - heap_used) {
        f.outcome = Outcome::kRefused;
        return f;
      }
      if (s.stored_bytes != 0) heap_used += Paragraphs(s.stored_bytes);
    }
    at += s.stored_bytes;
    if (!need(at)) return f;
  }
  f.outcome = Outcome::kLoaded;
  return f;
}

// The note index the loader gives a period: 1 + the first row-0 entry the
// period reaches, 0 for period 0 and for periods above every entry's pitch.
inline uint8_t NoteOf(uint16_t period) {
  if (period == 0) return 0;
  for (int i = 0; i < 36; ++i) {
    if (period >= kRow0Periods[i]) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

// Where a loaded sample's voice ends (software path) or its loop lies, as
// the loader's defined handling of loops gives it: a loop of fewer than 3
// bytes is none; one that starts at or past the stored bytes is dropped; one
// that ends past them is cut at the last stored byte.
struct LoopFacts {
  bool looped = false;
  uint32_t end = 0;  // offset one past the last byte played
};

inline LoopFacts LoopOf(const SampleFacts& s) {
  LoopFacts l;
  l.end = s.stored_bytes;
  if (s.loop_length < 3 || s.loop_start >= s.stored_bytes) return l;
  l.looped = true;
  const uint32_t loop_end = uint32_t{s.loop_start} + s.loop_length;
  l.end = loop_end < s.stored_bytes ? loop_end : s.stored_bytes;
  return l;
}

// ---- The machine ----------------------------------------------------------------

// The DOS folder of this process: poemfuzz-<pid> in memory-backed storage
// (/dev/shm when there is one), removed when the process ends. A fuzzer that
// is stopped may end without running exit handlers, so the folders that
// processes gone before left behind are removed when a new one is made.
inline const std::string& DosFolder() {
  static const std::string folder = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, ec)) base = fs::temp_directory_path();
    const std::string prefix = "poemfuzz-";
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const std::string pid = name.substr(prefix.size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ignored;
      if (!fs::exists(fs::path("/proc") / pid, ignored)) fs::remove_all(it->path(), ignored);
    }
    const fs::path mine = base / (prefix + std::to_string(getpid()));
    fs::create_directories(mine, ec);
    if (!fs::is_directory(mine, ec)) {
      std::fprintf(stderr, "cannot create %s for the module file\n", mine.c_str());
      std::abort();
    }
    static std::string removal;
    removal = mine.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removal, ignored);
    });
    return mine.string();
  }();
  return folder;
}

inline void WriteModuleFile(const uint8_t* data, size_t size) {
  const std::string path = DosFolder() + "/POEMTUNE.MOD";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

inline pc::MachineConfig MachineFor(Path path, std::ostream& console) {
  pc::MachineConfig config;
  config.dos_directory = DosFolder();
  std::tm start{};
  start.tm_year = 95;
  start.tm_mon = 5;
  start.tm_mday = 14;
  start.tm_hour = 20;
  config.rtc_start = start;
  config.gus.present = path == Path::kGus;
  config.gus.memory_kib = kGusMemoryBytes / 1024;
  config.sb.present = path == Path::kSoftware;
  config.console_out = &console;
  return config;
}

// Appends the first failure only.
struct Faults {
  std::string text;
  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
    if (!text.empty()) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text = line;
  }
  bool any() const { return !text.empty(); }
};

// ---- Checks of a loaded song ------------------------------------------------------

inline void CheckSongRecord(const uint8_t* data, const ModuleFacts& f, Faults& faults) {
  if (Song.SampleCount != f.sample_count) faults.Add("sample count %u", Song.SampleCount);
  if (Song.SongLength != f.song_length) faults.Add("song length %u", Song.SongLength);
  if (Song.HighestPattern != f.highest_pattern) {
    faults.Add("highest pattern %u", Song.HighestPattern);
  }
  if (std::memcmp(Song.SongTitle, data, 20) != 0) faults.Add("title differs from the file");
  const uint32_t orders = 20 + 30u * static_cast<uint32_t>(f.sample_count) + 2;
  if (std::memcmp(Song.Orders, data + orders, 128) != 0) faults.Add("orders differ");
  for (int p = 0; p < 100; ++p) {
    const bool wanted = p <= f.highest_pattern;
    if ((Song.PatternData[p].segment != 0) != wanted) faults.Add("pattern block %d", p);
  }
}

inline void CheckPatterns(const pc::Machine& machine, const uint8_t* data, const ModuleFacts& f,
                          Faults& faults) {
  for (int p = 0; p <= f.highest_pattern && !faults.any(); ++p) {
    const FarPtr block = Song.PatternData[p];
    const uint8_t* cells = machine.memory() + pc::Machine::Linear(block.segment, block.offset);
    const uint8_t* file = data + f.pattern_offset + 1024u * static_cast<uint32_t>(p);
    for (int cell = 0; cell < 256; ++cell) {
      const uint8_t* in = file + 4 * cell;
      const uint8_t* out = cells + 4 * cell;
      const uint8_t sample = static_cast<uint8_t>((in[0] & 0x10) | (in[2] >> 4));
      const uint8_t note = NoteOf(static_cast<uint16_t>((in[0] & 0x0F) << 8 | in[1]));
      if (out[0] != sample || out[1] != note || out[2] != (in[2] & 0x0F) || out[3] != in[3]) {
        faults.Add("pattern %d cell %d converted to %02X %02X %02X %02X", p, cell, out[0], out[1],
                   out[2], out[3]);
        return;
      }
    }
  }
}

// Every heap block the loader took lies in the heap, and the pattern and
// sample blocks do not overlap.
struct Block {
  uint32_t start;
  uint32_t bytes;
};

inline void CheckBlocksApart(std::vector<Block>& blocks, Faults& faults) {
  for (const Block& b : blocks) {
    if (b.start < 0x19000 || b.start + b.bytes > 0xA0000) {
      faults.Add("block at %05X outside the heap", b.start);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t j = i + 1; j < blocks.size(); ++j) {
      const Block& a = blocks[i];
      const Block& b = blocks[j];
      if (a.start < b.start + b.bytes && b.start < a.start + a.bytes) {
        faults.Add("blocks at %05X and %05X overlap", a.start, b.start);
      }
    }
  }
}

inline void CheckSoftwareSamples(const pc::Machine& machine, const uint8_t* data,
                                 const ModuleFacts& f, Faults& faults) {
  std::vector<Block> blocks;
  for (int p = 0; p <= f.highest_pattern; ++p) {
    blocks.push_back({uint32_t{Song.PatternData[p].segment} * 16, 1024});
  }
  for (int i = 0; i < 32 && !faults.any(); ++i) {
    if (i >= f.sample_count) {
      if (SampleInfo.SampleLength[i] != 0 || SampleInfo.SampleSegment[i] != 0 ||
          SampleInfo.SampleVolume[i] != 0 || SampleInfo.SampleLooped[i] != 0) {
        faults.Add("sample %d beyond the sample count was written", i);
      }
      continue;
    }
    const SampleFacts& s = f.samples[i];
    const LoopFacts loop = LoopOf(s);
    if (SampleInfo.SampleVolume[i] != s.volume || SampleInfo.SampleFinetune[i] != s.finetune) {
      faults.Add("sample %d volume %u finetune %u", i, SampleInfo.SampleVolume[i],
                 SampleInfo.SampleFinetune[i]);
    }
    if (SampleInfo.SampleLooped[i] != (loop.looped ? 1 : 0)) {
      faults.Add("sample %d loop flag %u", i, SampleInfo.SampleLooped[i]);
    }
    if (loop.looped && SampleInfo.SampleLoopStart[i] != s.loop_start) {
      faults.Add("sample %d loop start %u", i, SampleInfo.SampleLoopStart[i]);
    }
    if (s.stored_bytes == 0) {
      if (SampleInfo.SampleSegment[i] != 0 || SampleInfo.SampleLength[i] != 1) {
        faults.Add("empty sample %d: segment %04X length %u", i, SampleInfo.SampleSegment[i],
                   SampleInfo.SampleLength[i]);
      }
      continue;
    }
    if (SampleInfo.SampleSegment[i] == 0 || SampleInfo.SampleLength[i] != loop.end) {
      faults.Add("sample %d: segment %04X end %u, wanted end %u", i, SampleInfo.SampleSegment[i],
                 SampleInfo.SampleLength[i], loop.end);
      continue;
    }
    const uint32_t start = uint32_t{SampleInfo.SampleSegment[i]} * 16;
    blocks.push_back({start, s.stored_bytes});
    if (start + s.stored_bytes > 0x100000 ||
        std::memcmp(machine.memory() + start, data + s.file_offset, s.stored_bytes) != 0) {
      faults.Add("sample %d bytes differ from the file", i);
    }
  }
  CheckBlocksApart(blocks, faults);
}

inline void CheckGusSamples(const uint8_t* data, const ModuleFacts& f, Faults& faults) {
  int32_t address = 16;
  for (int32_t a = 0; a < 16; ++a) {
    if (GusPeek(a) != 0) faults.Add("DRAM %d is not silent", a);
  }
  for (int i = 0; i < f.sample_count && !faults.any(); ++i) {
    const SampleFacts& s = f.samples[i];
    const LoopFacts loop = LoopOf(s);
    const int32_t start = s.stored_bytes != 0 ? address : 0;
    const int32_t loop_start = loop.looped ? start + s.loop_start : start;
    const int32_t end = s.stored_bytes == 0 ? start : start + static_cast<int32_t>(loop.end) - 1;
    if (SampleInfo.GusStart[i] != start || SampleInfo.GusLoopStart[i] != loop_start ||
        SampleInfo.GusEnd[i] != end || SampleInfo.SampleLooped[i] != (loop.looped ? 1 : 0)) {
      faults.Add("sample %d: start %d loop %d end %d looped %u, wanted %d %d %d", i,
                 SampleInfo.GusStart[i], SampleInfo.GusLoopStart[i], SampleInfo.GusEnd[i],
                 SampleInfo.SampleLooped[i], start, loop_start, end);
    }
    if (SampleInfo.SampleVolume[i] != s.volume || SampleInfo.SampleSegment[i] != 0 ||
        SampleInfo.SampleLength[i] != s.stored_bytes) {
      faults.Add("sample %d fields of the software path changed", i);
    }
    // The first and last byte of each sample that fits in the card's memory.
    if (s.stored_bytes != 0 && start + static_cast<int64_t>(s.stored_bytes) <= kGusMemoryBytes) {
      const int32_t last = start + static_cast<int32_t>(s.stored_bytes) - 1;
      if (GusPeek(start) != data[s.file_offset] ||
          GusPeek(last) != data[s.file_offset + s.stored_bytes - 1]) {
        faults.Add("sample %d bytes in card memory differ from the file", i);
      }
    }
    address += static_cast<int32_t>(s.stored_bytes);
  }
  if (PlayerState.GusUploadAddress != address) {
    faults.Add("upload address %d, wanted %d", PlayerState.GusUploadAddress, address);
  }
}

// Loads the module, checks the result, and leaves the machine ready to play.
// Returns the loader's result (or 0 when the program has already ended).
// With `quick_gus`, the card is taken as found at its port without the
// reset that SelectDevice runs (three thousand timed delays, which cost more
// than most loads): its memory takes the uploads all the same.
inline uint16_t LoadAndCheck(pc::Machine& machine, const uint8_t* data, const ModuleFacts& f,
                             Path path, Faults& faults, bool quick_gus = false) {
  ClearPlayerGlobals();
  if (path == Path::kGus && quick_gus) {
    PlayerState.MasterVolume = 64;
    PlayerState.DeviceType = 2;
    PlayerState.DeviceReady = 1;
    PlayerState.GusPort = 0x240;
    PlayerState.GusMemorySize = static_cast<int32_t>(kGusMemoryBytes);
    GusFound = 1;
  } else if (path == Path::kGus) {
    if (SelectDevice(2, 0x240) != 1) faults.Add("the GUS was not found");
  } else {
    if (SelectDevice(1, 0x220) != 1) faults.Add("the Sound Blaster was not found");
  }
  const uint16_t loaded = LoadModule("POEMTUNE.MOD");
  if (f.outcome == Outcome::kTruncated) {
    faults.Add("LoadModule returned %u from a file cut at byte %u", loaded, f.needed_bytes);
    return 0;
  }
  if (machine.files().is_open()) faults.Add("the module file was left open");
  const uint16_t wanted = f.outcome == Outcome::kLoaded ? 1 : 0;
  if (loaded != wanted) {
    faults.Add("LoadModule returned %u, wanted %u", loaded, wanted);
    return loaded;
  }
  if (loaded != 1) return 0;
  CheckSongRecord(data, f, faults);
  CheckPatterns(machine, data, f, faults);
  if (path == Path::kGus) {
    CheckGusSamples(data, f, faults);
  } else {
    CheckSoftwareSamples(machine, data, f, faults);
  }
  return loaded;
}

// The run's end: the program's exit code against the one the file calls for.
inline void CheckExit(int code, const ModuleFacts& f, const std::string& console, Faults& faults) {
  if (f.outcome == Outcome::kTruncated) {
    if (code != 100 || console.find("Runtime error 100") == std::string::npos) {
      faults.Add("a file cut at byte %u ended with code %d", f.needed_bytes, code);
    }
  } else if (code != 0) {
    faults.Add("exit code %d", code);
  }
}

inline std::string Report(Faults& faults, Path path) {
  if (!faults.any()) return {};
  return std::string(PathName(path)) + ": " + faults.text;
}

// A machine kept for many loads, for the loader fuzz target: building a
// machine costs more than most loads do. Before each load its heap is put
// back to the power-on state and the heap's memory cleared, so every load
// starts from the machine the loader would find after power-on: the loader
// reaches nothing else of it but the file, the Sound Blaster's reset and the
// card memory it writes before it reads.
class LoadMachine {
 public:
  explicit LoadMachine(Path path) : path_(path), machine_(MachineFor(path, console_)) {}
  Path path() const { return path_; }
  std::ostringstream& console() { return console_; }
  pc::Machine& Prepare() {
    const uint32_t end_paragraph = 640 * 64;
    machine_.heap() = pc::Heap(pc::kHeapFirstParagraph, end_paragraph);
    std::memset(machine_.memory() + pc::kHeapFirstParagraph * 16, 0,
                (end_paragraph - pc::kHeapFirstParagraph) * 16);
    console_.str("");
    console_.clear();
    return machine_;
  }

 private:
  Path path_;
  std::ostringstream console_;
  pc::Machine machine_;
};

// Loads `data` as poemtune.mod on one path and checks everything the loader
// left, on `reused` or else on a fresh machine. Empty when every check held.
inline std::string CheckLoad(const uint8_t* data, size_t size, Path path,
                             LoadMachine* reused = nullptr) {
  const ModuleFacts facts = ReadFacts(data, size, path);
  WriteModuleFile(data, size);
  std::ostringstream fresh_console;
  std::unique_ptr<pc::Machine> fresh;
  if (reused == nullptr) fresh = std::make_unique<pc::Machine>(MachineFor(path, fresh_console));
  pc::Machine& machine = reused != nullptr ? reused->Prepare() : *fresh;
  Faults faults;
  const int code = machine.Run([&] {
    RestoreInterrupts(true);
    LoadAndCheck(machine, data, facts, path, faults, /*quick_gus=*/true);
  });
  CheckExit(code, facts, reused != nullptr ? reused->console().str() : fresh_console.str(), faults);
  return Report(faults, path);
}

// ---- Playing ---------------------------------------------------------------------

// A file whose headers ask for more bytes than it holds is lengthened with
// zero bytes, so that a mutated length or order still gives a module that
// plays. Files that would need more than `limit` bytes are left as they are.
inline void CompleteModule(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                           size_t limit) {
  out.assign(data, data + size);
  for (int round = 0; round < 4; ++round) {
    const ModuleFacts f = ReadFacts(out.data(), out.size(), Path::kSoftware);
    if (f.outcome != Outcome::kTruncated || f.needed_bytes > limit) return;
    out.resize(f.needed_bytes, 0);
  }
}

// The state a tick leaves: every index the player will use lies inside what
// the loader filled, every voice ends within the block it plays, and the
// values keep their documented ranges.
struct PlayWatch {
  Path path = Path::kSoftware;
  const ModuleFacts* facts = nullptr;
  InterruptHandler handler = nullptr;
  uint32_t ticks = 0;
  uint32_t interrupts = 0;
  Faults* faults = nullptr;
};

inline PlayWatch g_watch;

inline void CheckTickState() {
  PlayWatch& w = g_watch;
  Faults& faults = *w.faults;
  const PlayerStateRecord& ps = PlayerState;
  if (ps.RowOffset > 63 * 16 || ps.RowOffset % 16 != 0) faults.Add("row offset %u", ps.RowOffset);
  if (ps.CurrentPattern > Song.HighestPattern) faults.Add("pattern %u", ps.CurrentPattern);
  if (ps.Tick >= ps.Speed && ps.Speed != 0) faults.Add("tick %u at speed %u", ps.Tick, ps.Speed);
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelStateRecord& ch = ChannelState;
    if (ch.ChannelSample[c] >= 31 || ch.SampleLatch[c] >= 31) {
      faults.Add("channel %d sample %u latch %u", c, ch.ChannelSample[c], ch.SampleLatch[c]);
    }
    if (ch.ChannelNote[c] > 35) faults.Add("channel %d note %u", c, ch.ChannelNote[c]);
    if (ch.VibratoPos[c] > 63 || ch.TremoloPos[c] > 63) faults.Add("channel %d phase", c);
    if (ch.Volume[c] < 0 || ch.Volume[c] > 255) faults.Add("channel %d volume %d", c, ch.Volume[c]);
    if (ch.MixVolume[c] < 0 || ch.MixVolume[c] > 255) {
      faults.Add("channel %d mix volume %d", c, ch.MixVolume[c]);
    }
    if (w.path != Path::kSoftware) continue;
    const uint16_t segment = MixVoice.VoiceSegment[c];
    if (segment == 0) continue;
    int owner = -1;
    for (int s = 0; s < w.facts->sample_count; ++s) {
      if (SampleInfo.SampleSegment[s] == segment) owner = s;
    }
    if (owner < 0) {
      faults.Add("channel %d plays segment %04X of no sample", c, segment);
    } else if (MixVoice.VoiceEnd[c] > w.facts->samples[owner].stored_bytes) {
      faults.Add("channel %d ends at %u beyond the %u bytes of sample %d", c, MixVoice.VoiceEnd[c],
                 w.facts->samples[owner].stored_bytes, owner);
    }
  }
  // A new timer rate takes effect at the counter's next reload: from the
  // second tick on, the rate is the sequencer's.
  if (w.path == Path::kGus && w.ticks > 1) {
    const uint32_t divisor = pc::Machine::Current()->pit_divisor();
    if (divisor < pc::kPitHz / 102 || divisor > pc::kPitHz / 19) {
      faults.Add("timer divisor %u outside 19..102 Hz at tick %u", divisor, w.ticks);
    }
  }
}

// Where the next row start must land, worked out from the state before the
// tick: the row after `Row` (a break beyond the pattern's 64 rows starts the
// next order at row 0), and on an order advance the order after `OrderIndex`
// (0 again at the song length, and at the end of the 128 orders).
struct RowStart {
  bool starts_row = false;
  bool advances_order = false;
  uint16_t row = 0;
  uint16_t order = 0;
};

inline RowStart NextRowStart() {
  const PlayerStateRecord& ps = PlayerState;
  RowStart next;
  next.starts_row = static_cast<uint16_t>(ps.Tick + 1) >= ps.Speed;
  if (!next.starts_row) return next;
  next.row = static_cast<uint16_t>(ps.Row + 1);
  if (next.row > 63) {
    next.advances_order = true;
    next.row = static_cast<uint16_t>(next.row - 64);
    if (next.row > 63) next.row = 0;
    next.order = static_cast<uint16_t>(ps.OrderIndex + 1);
    if (next.order == Song.SongLength || next.order >= 128) next.order = 0;
  }
  return next;
}

inline void WatchedInterrupt() {
  PlayWatch& w = g_watch;
  const bool tick = w.path == Path::kGus || PlayerState.SampleCountdown == 1;
  const RowStart next = tick ? NextRowStart() : RowStart{};
  ++w.interrupts;
  w.handler();
  if (!tick) return;
  ++w.ticks;
  if (next.starts_row && PlayerState.RowOffset != next.row * 16) {
    w.faults->Add("tick %u started row %u, wanted row %u", w.ticks, PlayerState.RowOffset / 16,
                  next.row);
  }
  if (next.advances_order && PlayerState.CurrentPattern != Song.Orders[next.order]) {
    w.faults->Add("tick %u went to pattern %u, wanted pattern %u of order %u", w.ticks,
                  PlayerState.CurrentPattern, Song.Orders[next.order], next.order);
  }
  CheckTickState();
}

// Loads `data` as poemtune.mod on one path, plays `ticks` sequencer ticks
// (software path at a 2000 Hz output rate, so that a tick is 40 interrupts),
// stops playback, and checks the song, every tick and the machine afterwards.
inline std::string CheckPlay(const uint8_t* data, size_t size, Path path, uint32_t ticks) {
  const ModuleFacts facts = ReadFacts(data, size, path);
  WriteModuleFile(data, size);
  std::ostringstream console;
  pc::Machine machine(MachineFor(path, console));
  Faults faults;
  const int code = machine.Run([&] {
    const uint16_t loaded = LoadAndCheck(machine, data, facts, path, faults);
    const uint32_t wanted_ticks = loaded == 1 ? ticks : 8;
    if (StartPlayback(path == Path::kGus ? 16100 : 2000) != 1) {
      faults.Add("StartPlayback failed");
      return;
    }
    g_watch = PlayWatch{path, &facts, nullptr, 0, 0, &faults};
    const bool were_enabled = DisableInterrupts();
    g_watch.handler = GetInterruptVector(0x08);
    SetInterruptVector(0x08, WatchedInterrupt);
    RestoreInterrupts(were_enabled);
    // Every tempo gives a tick within a quarter of a second of virtual time.
    const double give_up_s = machine.now_seconds() + 0.25 * wanted_ticks + 1.0;
    while (g_watch.ticks < wanted_ticks && !faults.any()) {
      if (machine.now_seconds() > give_up_s) {
        faults.Add("only %u ticks in %.0f s", g_watch.ticks, give_up_s);
        break;
      }
      DelayMs(20);
    }
    SetInterruptVector(0x08, g_watch.handler);
    StopPlayback();
    if (GetInterruptVector(0x08) != pc::Machine::BiosTimerHandler()) {
      faults.Add("the timer vector was not put back");
    }
    DelayMs(100);  // the standard rate takes effect at the counter's next reload
    if (machine.pit_divisor() != 65536) faults.Add("timer divisor %u", machine.pit_divisor());
    if (!machine.interrupts_enabled()) faults.Add("interrupts left disabled");
  });
  CheckExit(code, facts, console.str(), faults);
  return Report(faults, path);
}

}  // namespace fuzz
