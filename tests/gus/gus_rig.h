// A test machine with a GF1 of the test's own at 240h (so the test can look
// at its voices and hear its frames), and a decoded log of what the player
// wrote to the card and the PIT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/device.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace gustest {

inline constexpr uint16_t kBase = 0x240;
inline constexpr uint8_t kEoiMark = 0xFF;  // `reg` of the entry that stands for an EOI

// One GF1 register write, or an end of interrupt (reg kEoiMark).
struct RegisterWrite {
  uint8_t voice;
  uint8_t reg;
  uint16_t value;
  bool operator==(const RegisterWrite&) const = default;
};

class FrameRecorder : public pc::AudioSink {
 public:
  void OnStereo16(const int16_t* data, size_t count, uint32_t rate_hz, pc::Subticks) override {
    frames.insert(frames.end(), data, data + 2 * count);
    rate = rate_hz;
  }
  std::vector<int16_t> frames;  // left, right interleaved
  uint32_t rate = 0;
};

class GusRig {
 public:
  explicit GusRig(const test::ModBuilder& mod, uint32_t card_kib = 1024, bool card_present = true)
      : GusRig(mod.Bytes(), card_kib, card_present) {}
  explicit GusRig(const std::vector<uint8_t>& module_bytes, uint32_t card_kib = 1024,
                  bool card_present = true)
      : player_(module_bytes), card_kib_(card_kib), card_present_(card_present) {
    player_.config().gus.present = false;  // the rig's own card takes the ports
  }

  // Runs `body` as the machine's program, with the log recording.
  int Run(const std::function<void(pc::Machine&)>& body) {
    return player_.Run([&](pc::Machine& m) {
      if (card_present_) {
        line_.Connect(&sink);
        card_ = std::make_unique<pc::Gf1>(pc::CardWiring{m, line_},
                                          pc::Gf1Config{true, kBase, card_kib_});
        card_->Install(m);
      }
      m.SetPortTrace([this, &m](const pc::PortAccess& a) {
        Record(a);
        if (a.write && a.port == kBase + 0x107)
          dram_writes_with_interrupts += m.interrupts_enabled();
      });
      body(m);
    });
  }

  pc::Gf1& card() { return *card_; }
  // A voice as it stands now: the card first renders up to the present.
  pc::Gf1::VoiceView VoiceNow(int v) {
    card_->CatchUp();
    return card_->voice(v);
  }
  void ClearLog() {
    writes.clear();
    accesses.clear();
    eoi_count = 0;
  }
  // The register writes after the n-th EOI of the log (0 = from the start)
  // up to the next one.
  std::vector<RegisterWrite> Tick(int n) const {
    std::vector<RegisterWrite> out;
    int seen = 0;
    for (const RegisterWrite& w : writes) {
      if (w.reg == kEoiMark) {
        if (seen++ == n) break;
        out.clear();
        continue;
      }
      if (seen == n) out.push_back(w);
    }
    return out;
  }
  // Bytes written to a port, in order.
  std::vector<uint8_t> Written(uint16_t port) const {
    std::vector<uint8_t> out;
    for (const pc::PortAccess& a : accesses) {
      if (a.write && !a.word && a.port == port) out.push_back(static_cast<uint8_t>(a.value));
    }
    return out;
  }
  // Number of accesses to the card's two port ranges.
  size_t CardAccesses() const {
    size_t n = 0;
    for (const pc::PortAccess& a : accesses) {
      const uint16_t off = static_cast<uint16_t>(a.port - kBase);
      if (off < 0x10 || (off >= 0x100 && off < 0x110)) ++n;
    }
    return n;
  }

  FrameRecorder sink;
  int eoi_count = 0;
  int dram_writes_with_interrupts = 0;  // DRAM writes made while interrupts were on
  std::vector<RegisterWrite> writes;
  std::vector<pc::PortAccess> accesses;

 private:
  pc::AudioLine line_;  // the card's output, to sink
  void Record(const pc::PortAccess& a) {
    accesses.push_back(a);
    if (!a.write) return;
    if (a.port == 0x20 && a.value == 0x20) {
      writes.push_back({0, kEoiMark, 0});
      ++eoi_count;
      return;
    }
    switch (static_cast<uint16_t>(a.port - kBase)) {
      case 0x102:
        voice_ = static_cast<uint8_t>(a.value);
        break;
      case 0x103:
        reg_ = static_cast<uint8_t>(a.value);
        break;
      case 0x104:
        if (a.word) writes.push_back({voice_, reg_, a.value});
        break;
      case 0x105:
        writes.push_back({voice_, reg_, a.value});
        break;
      default:
        break;
    }
  }

  std::unique_ptr<pc::Gf1> card_;  // outlives the machine's last use of it
  test::PlayerMachine player_;
  uint32_t card_kib_;
  bool card_present_;
  uint8_t voice_ = 0;
  uint8_t reg_ = 0;
};

// Waits on the machine until `ticks` GUS timer interrupts have ended.
inline void WaitForTicks(pc::Machine& m, const GusRig& rig, int ticks) {
  const int target = rig.eoi_count + ticks;
  while (rig.eoi_count < target) m.WaitUntil(m.now_subticks() + pc::kSubticksPerTick * 100);
}

}  // namespace gustest
