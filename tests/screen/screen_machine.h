// A quiet simulated PC for the screen tests: no sound cards, console on
// strings, and a recorder of port accesses on chosen ports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "pc/machine.h"

namespace screen_test {

inline pc::MachineConfig QuietConfig(std::istringstream& in, std::ostringstream& out) {
  pc::MachineConfig config;
  config.sb.present = false;
  config.gus.present = false;
  config.console_in = &in;
  config.console_out = &out;
  return config;
}

class ScreenMachine {
 public:
  ScreenMachine() : machine_(QuietConfig(in_, out_)) {}

  pc::Machine& machine() { return machine_; }
  // Byte of the 1 MiB address space at segment:offset.
  uint8_t Byte(uint16_t segment, uint16_t offset) {
    return machine_.memory()[pc::Machine::Linear(segment, offset)];
  }
  void SetByte(uint16_t segment, uint16_t offset, uint8_t value) {
    machine_.memory()[pc::Machine::Linear(segment, offset)] = value;
  }
  // Records the accesses to the given ports from now on.
  void RecordPorts(std::initializer_list<uint16_t> ports) {
    ports_.assign(ports.begin(), ports.end());
    machine_.SetPortTrace([this](const pc::PortAccess& access) {
      for (uint16_t port : ports_) {
        if (access.port == port) {
          accesses_.push_back(access);
          return;
        }
      }
    });
  }
  const std::vector<pc::PortAccess>& accesses() const { return accesses_; }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  pc::Machine machine_;
  std::vector<uint16_t> ports_;
  std::vector<pc::PortAccess> accesses_;
};

}  // namespace screen_test
