// The whole show on a simulated PC inside the test, as `poemshow --headless
// --fast` runs it with the menu answers "2" and "2" (typed at the default
// pace, at DOS's prompt): the machine's timeline and every byte the Sound
// Blaster took, with its virtual time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "host/common/options.h"
#include "host/common/run_setup.h"
#include "pc/device.h"
#include "pc/machine.h"
#include "pc/timeline.h"
#include "support/player_harness.h"

namespace test {

inline std::string BinaryDir() {
  return POEM_BINARY_DIR;
}
inline std::string ShippedModule() {
  return BinaryDir() + "/assets/poemtune.mod";
}

struct ShowRun {
  int exit_code = -1;
  std::vector<uint8_t> levels;
  std::vector<pc::Subticks> times;
  std::vector<pc::TimelineEntry> timeline;
  pc::Subticks end = 0;
  // Start of the first BIOS wait of `ms` milliseconds, 0 if there is none.
  pc::Subticks WaitTime(uint32_t ms) const {
    for (const pc::TimelineEntry& e : timeline) {
      const auto* wait = e.As<pc::timeline::Wait>();
      if (wait && wait->requested_us == ms * 1000) return e.time;
    }
    return 0;
  }
};

// `frames` (may be null) sees every scanned-out frame.
inline ShowRun RunShowInProcess(pc::FrameSink* frames = nullptr) {
  pc::MachineConfig config = host::DefaultMachine();
  config.dos_command = host::kDosCommand;
  config.dos_directory = BinaryDir() + "/assets";
  config.rtc_start = FixedRtcStart();
  std::istringstream answers("2\n2\n");
  std::ostringstream console;
  config.console_in = &answers;
  config.console_out = &console;
  pc::Machine machine(config);
  LevelRecorder sound;
  machine.SetAudioSink(&sound);
  machine.SetFrameSink(frames);
  ShowRun run;
  run.exit_code = machine.Run([] { ShowProgram(); });
  machine.SetAudioSink(nullptr);
  machine.SetFrameSink(nullptr);
  run.levels = std::move(sound.levels);
  run.times = std::move(sound.times);
  run.timeline = machine.timeline().entries();
  run.end = machine.now_subticks();
  return run;
}

struct WavFile {
  bool ok = false;
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t rate_hz = 0;
  std::vector<uint8_t> data;
};

// A canonical 44-byte-header PCM WAV file, as the project writes them.
inline WavFile ParseWav(const std::string& bytes) {
  WavFile w;
  auto le16 = [&bytes](size_t at) {
    return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
  };
  auto le32 = [&](size_t at) { return uint32_t{le16(at)} | uint32_t{le16(at + 2)} << 16; };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 ||
      bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(36, 4, "data") != 0) {
    return w;
  }
  w.channels = le16(22);
  w.rate_hz = le32(24);
  w.bits = le16(34);
  const uint32_t size = le32(40);
  if (size != bytes.size() - 44 || le32(4) != 36 + size) return w;
  w.data.assign(bytes.begin() + 44, bytes.end());
  w.ok = true;
  return w;
}

}  // namespace test
