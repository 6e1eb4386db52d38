// Runs the player on a test machine: a module built in the test is put in a
// temporary DOS folder, the machine starts with a fixed clock, and the test's
// body runs as the machine's program, with the player's globals of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <vector>

#include "pc/device.h"
#include "pc/machine.h"
#include "player/state.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"

namespace test {

// Every byte a DAC of the machine took, in order.
class LevelRecorder : public pc::AudioSink {
 public:
  void OnLevel8(pc::Subticks time, uint8_t level) override {
    levels.push_back(level);
    times.push_back(time);
  }
  std::vector<uint8_t> levels;
  std::vector<pc::Subticks> times;
};

class PlayerMachine {
 public:
  explicit PlayerMachine(const std::vector<uint8_t>& module_bytes = {}) {
    if (!module_bytes.empty()) {
      dir_.Write("TEST.MOD", module_bytes);
    }
    config_.dos_directory = dir_.str();
    config_.rtc_start = FixedRtcStart();
    config_.console_out = &console_;
  }
  explicit PlayerMachine(const ModBuilder& mod) : PlayerMachine(mod.Bytes()) {}

  pc::MachineConfig& config() { return config_; }
  const TempDir& dir() const { return dir_; }
  std::string console_text() const { return console_.str(); }

  // Runs `body` on a fresh machine; returns the program's exit code.
  int Run(const std::function<void(pc::Machine&)>& body) {
    machine_ = std::make_unique<pc::Machine>(config_);
    machine_->SetAudioSink(&recorder);
    return machine_->Run([&] { body(*machine_); });
  }
  pc::Machine& machine() { return *machine_; }

  LevelRecorder recorder;

 private:
  TempDir dir_;
  pc::MachineConfig config_;
  std::ostringstream console_;
  std::unique_ptr<pc::Machine> machine_;
};

// FNV-1a over a byte stream.
inline uint64_t Fnv1a(const std::vector<uint8_t>& bytes, size_t count) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace test
