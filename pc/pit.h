// 8253/8254 programmable interval timer, counter 0 (ports 40h and 43h).
// Counter 0's output is IRQ 0: one request at every reload, once per period.
// Counters 1 and 2 are not modelled (their ports read FFh, writes are ignored),
// nor is BCD counting (bit 0 of the control word): counts are binary.
#pragma once

#include <cstdint>

#include "pc/device.h"
#include "pc/timeline.h"

namespace pc {

class Pit : public Device {
 public:
  Pit(const Clock& clock, Timeline& timeline);
  PortRanges ports() const override { return {{0x40, 4}}; }
  // As the BIOS leaves counter 0: mode 3, low then high byte, count 0
  // (65536), a period starting now.
  void Reset() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // Virtual time of counter 0's next reload (its next IRQ 0), kNever when
  // the counter is stopped.
  Subticks next_expiry() const { return next_expiry_; }
  // The reload at next_expiry() has happened: move on to the next period,
  // taking up a count that was written meanwhile.
  void Expire() {
    if (!running_) return;
    cycle_start_ = next_expiry_;
    if (!Periodic(mode_)) [[unlikely]] {
      // One-shot modes: the output rises once at terminal count.
      running_ = false;
      next_expiry_ = kNever;
      return;
    }
    if (pending_ticks_ != 0) [[unlikely]] {
      period_ticks_ = pending_ticks_;
      pending_ticks_ = 0;
    }
    next_expiry_ = cycle_start_ + Subticks{period_ticks_} * kSubticksPerTick;
  }

  uint32_t divisor() const { return period_ticks_; }  // 1..65536
  double rate_hz() const { return double(kPitHz) / period_ticks_; }
  uint8_t mode() const { return mode_; }

 private:
  static bool Periodic(uint8_t mode) { return mode == 2 || mode == 3; }
  uint16_t CurrentCount() const;
  void LoadCount(uint32_t count);
  uint8_t ReadByte(uint16_t value, bool& high_next);

  const Clock& clock_;
  Timeline& timeline_;
  uint8_t mode_;    // 0..5
  uint8_t access_;  // 1 low, 2 high, 3 low then high
  bool armed_;      // a control word waits for its count
  bool write_high_next_;
  uint8_t low_written_;
  bool read_high_next_;
  bool latched_;
  uint16_t latch_value_;
  bool latch_high_next_;
  bool running_;
  uint32_t period_ticks_;
  uint32_t pending_ticks_;  // count written without a control word
  Subticks cycle_start_;    // time of the last reload
  Subticks next_expiry_;
};

}  // namespace pc
