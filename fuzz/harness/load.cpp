#include "fuzz/harness/load.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "driver/platform.h"
#include "output/gus.h"
#include "output/playback.h"
#include "pc/cmos.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "player/module.h"
#include "player/state.h"

namespace fuzz {

namespace {

constexpr uint32_t kHeapStart = pc::kHeapFirstParagraph * 16;
constexpr uint32_t kHeapEnd = 0xA0000;

std::vector<pc::DosMemoryFile> ModuleFile(std::span<const uint8_t> module) {
  return {{kModuleDosName, std::vector<uint8_t>(module.begin(), module.end())}};
}

void CheckSongRecord(const ModuleFacts& f, Faults& faults) {
  const modfile::Module& m = f.module;
  if (Song.SampleCount != f.sample_count) faults.Add("sample count %u", Song.SampleCount);
  if (Song.SongLength != f.song_length) faults.Add("song length %u", Song.SongLength);
  if (Song.HighestPattern != m.highest_pattern) {
    faults.Add("highest pattern %u", Song.HighestPattern);
  }
  if (std::memcmp(Song.SongTitle, m.title_bytes.data(), m.title_bytes.size()) != 0) {
    faults.Add("title differs from the file");
  }
  if (std::memcmp(Song.Orders, m.orders.data(), m.orders.size()) != 0) faults.Add("orders differ");
  for (int p = 0; p < kMaxPatterns; ++p) {
    const bool wanted = p <= m.highest_pattern;
    if ((Song.PatternData[p].segment != 0) != wanted) faults.Add("pattern block %d", p);
  }
}

void CheckPatterns(const pc::Machine& machine, const ModuleFacts& f, Faults& faults) {
  const modfile::Module& m = f.module;
  for (int p = 0; p <= m.highest_pattern && !faults.any(); ++p) {
    const FarPtr block = Song.PatternData[p];
    const uint8_t* cells = machine.memory() + pc::Machine::Linear(block.segment, block.offset);
    for (int cell = 0; cell < modfile::kRowCount * modfile::kChannelCount; ++cell) {
      const modfile::Cell in =
          m.cell(p, cell / modfile::kChannelCount, cell % modfile::kChannelCount);
      const uint8_t* out = cells + modfile::kCellBytes * static_cast<size_t>(cell);
      if (out[0] != in.sample || out[1] != NoteOf(in.period) || out[2] != in.effect ||
          out[3] != in.param) {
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

void CheckBlocksApart(const std::vector<Block>& blocks, Faults& faults) {
  for (const Block& b : blocks) {
    if (b.start < kHeapStart || b.start + b.bytes > kHeapEnd) {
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

void CheckSoftwareSamples(const pc::Machine& machine, const ModuleFacts& f, Faults& faults) {
  const modfile::Module& m = f.module;
  std::vector<Block> blocks;
  for (int p = 0; p <= m.highest_pattern; ++p) {
    blocks.push_back({uint32_t{Song.PatternData[p].segment} * 16, modfile::kPatternBytes});
  }
  for (int i = 0; i <= kMaxSamples && !faults.any(); ++i) {
    if (i >= f.sample_count) {
      if (SampleInfo.SampleLength[i] != 0 || SampleInfo.SampleSegment[i] != 0 ||
          SampleInfo.SampleVolume[i] != 0 || SampleInfo.SampleLooped[i] != 0) {
        faults.Add("sample %d beyond the sample count was written", i);
      }
      continue;
    }
    const modfile::SampleHeader& s = m.samples[static_cast<size_t>(i)];
    const uint32_t stored_bytes = s.length_bytes();
    const LoopFacts loop = LoopOf(s);
    if (SampleInfo.SampleVolume[i] != s.loaded_volume() ||
        SampleInfo.SampleFinetune[i] != s.finetune) {
      faults.Add("sample %d volume %u finetune %u", i, SampleInfo.SampleVolume[i],
                 SampleInfo.SampleFinetune[i]);
    }
    if (SampleInfo.SampleLooped[i] != (loop.looped ? 1 : 0)) {
      faults.Add("sample %d loop flag %u", i, SampleInfo.SampleLooped[i]);
    }
    if (loop.looped && SampleInfo.SampleLoopStart[i] != s.loaded_loop_start()) {
      faults.Add("sample %d loop start %u", i, SampleInfo.SampleLoopStart[i]);
    }
    if (stored_bytes == 0) {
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
    blocks.push_back({start, stored_bytes});
    if (start + stored_bytes > 0x100000 ||
        std::memcmp(machine.memory() + start, m.sample_data(i).data(), stored_bytes) != 0) {
      faults.Add("sample %d bytes differ from the file", i);
    }
  }
  CheckBlocksApart(blocks, faults);
}

void CheckGusSamples(const ModuleFacts& f, Faults& faults) {
  const modfile::Module& m = f.module;
  int32_t address = 16;
  for (int32_t a = 0; a < 16; ++a) {
    if (GusPeek(a) != 0) faults.Add("DRAM %d is not silent", a);
  }
  for (int i = 0; i < f.sample_count && !faults.any(); ++i) {
    const modfile::SampleHeader& s = m.samples[static_cast<size_t>(i)];
    const uint32_t stored_bytes = s.length_bytes();
    const LoopFacts loop = LoopOf(s);
    const int32_t start = stored_bytes != 0 ? address : 0;
    const int32_t loop_start = loop.looped ? start + s.loaded_loop_start() : start;
    const int32_t end = stored_bytes == 0 ? start : start + static_cast<int32_t>(loop.end) - 1;
    if (SampleInfo.GusStart[i] != start || SampleInfo.GusLoopStart[i] != loop_start ||
        SampleInfo.GusEnd[i] != end || SampleInfo.SampleLooped[i] != (loop.looped ? 1 : 0)) {
      faults.Add("sample %d: start %d loop %d end %d looped %u, wanted %d %d %d", i,
                 SampleInfo.GusStart[i], SampleInfo.GusLoopStart[i], SampleInfo.GusEnd[i],
                 SampleInfo.SampleLooped[i], start, loop_start, end);
    }
    if (SampleInfo.SampleVolume[i] != s.loaded_volume() || SampleInfo.SampleSegment[i] != 0 ||
        SampleInfo.SampleLength[i] != stored_bytes) {
      faults.Add("sample %d fields of the software path changed", i);
    }
    // The first and last byte of each sample that fits in the card's memory
    // with the byte after it. The byte after the last one a voice plays is
    // what the card interpolates towards there: the loop's first byte, or
    // silence after a one-shot sample.
    if (stored_bytes != 0 && start + static_cast<int64_t>(stored_bytes) + 1 <= kGusMemoryBytes) {
      const std::span<const uint8_t> data = m.sample_data(i);
      const int32_t last = start + static_cast<int32_t>(stored_bytes) - 1;
      const uint8_t next = loop.looped ? data[s.loaded_loop_start()] : 0;
      // A loop that ends one byte short of the sample's last byte (a
      // 15-sample file) puts its first byte there.
      const uint8_t last_byte = end + 1 == last ? next : data.back();
      if (GusPeek(start) != data.front() || GusPeek(last) != last_byte ||
          GusPeek(end + 1) != next || (end != last && GusPeek(last + 1) != 0)) {
        faults.Add("sample %d bytes in card memory differ from the file", i);
      }
    }
    // Each sample is followed by one byte of its own.
    if (stored_bytes != 0) address += static_cast<int32_t>(stored_bytes) + 1;
  }
  if (PlayerState.GusUploadAddress != address) {
    faults.Add("upload address %d, wanted %d", PlayerState.GusUploadAddress, address);
  }
}

}  // namespace

pc::MachineConfig MachineFor(Path path, std::span<const uint8_t> module, std::ostream& console) {
  pc::MachineConfig config;
  config.dos_files = ModuleFile(module);
  config.rtc_start = pc::ReproducibleRtcStart();
  config.gus.present = path == Path::kGus;
  config.gus.memory_kib = kGusMemoryBytes / 1024;
  config.sb.present = path == Path::kSoftware;
  config.console_out = &console;
  return config;
}

uint16_t LoadAndCheck(pc::Machine& machine, const ModuleFacts& f, Path path, Faults& faults,
                      bool quick_gus) {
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
  const uint16_t loaded = LoadModule(kModuleDosName);
  if (f.outcome == Outcome::kTruncated) {
    faults.Add("LoadModule returned %u from a file cut at byte %u", loaded, f.needed_bytes);
    return 0;
  }
  if (machine.dos().files().is_open()) faults.Add("the module file was left open");
  const uint16_t wanted = f.outcome == Outcome::kLoaded ? 1 : 0;
  if (loaded != wanted) {
    faults.Add("LoadModule returned %u, wanted %u", loaded, wanted);
    return loaded;
  }
  if (loaded != 1) return 0;
  CheckSongRecord(f, faults);
  CheckPatterns(machine, f, faults);
  if (path == Path::kGus) {
    CheckGusSamples(f, faults);
  } else {
    CheckSoftwareSamples(machine, f, faults);
  }
  return loaded;
}

void CheckExit(int code, const ModuleFacts& f, const std::string& console, Faults& faults) {
  if (f.outcome == Outcome::kTruncated) {
    if (code != 100 || console.find("Runtime error 100") == std::string::npos) {
      faults.Add("a file cut at byte %u ended with code %d", f.needed_bytes, code);
    }
  } else if (code != 0) {
    faults.Add("exit code %d", code);
  }
}

std::string Report(const Faults& faults, Path path) {
  if (!faults.any()) return {};
  return std::string(PathName(path)) + ": " + faults.text();
}

LoadMachine::LoadMachine(Path path) : path_(path), machine_(MachineFor(path, {}, console_)) {}

pc::Machine& LoadMachine::Prepare(std::span<const uint8_t> module) {
  const uint32_t end_paragraph = 640 * 64;
  machine_.dos().heap() = pc::Heap(pc::kHeapFirstParagraph, end_paragraph);
  std::memset(machine_.memory() + kHeapStart, 0, (end_paragraph - pc::kHeapFirstParagraph) * 16);
  machine_.dos().files().ReplaceMemoryFiles(ModuleFile(module));
  console_.str("");
  console_.clear();
  return machine_;
}

std::string CheckLoad(std::span<const uint8_t> data, Path path, LoadMachine* reused) {
  const ModuleFacts facts = ReadFacts(data, path);
  std::ostringstream fresh_console;
  std::unique_ptr<pc::Machine> fresh;
  if (reused == nullptr) {
    fresh = std::make_unique<pc::Machine>(MachineFor(path, data, fresh_console));
  }
  pc::Machine& machine = reused != nullptr ? reused->Prepare(data) : *fresh;
  Faults faults;
  const int code = machine.Run([&] {
    RestoreInterrupts(true);
    LoadAndCheck(machine, facts, path, faults, /*quick_gus=*/true);
  });
  CheckExit(code, facts, reused != nullptr ? reused->console().str() : fresh_console.str(), faults);
  return Report(faults, path);
}

}  // namespace fuzz
