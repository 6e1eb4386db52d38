// 8259 programmable interrupt controller, the master (ports 20h and 21h).
// IRQ n is INT (08h + n). A request is held in the request register until
// the CPU takes it; while the line's request is already held (the CPU has
// interrupts off, or a request of the same or higher priority is in service)
// further requests of that line are lost.
#pragma once

#include <bit>
#include <cstdint>

#include "pc/device.h"

namespace pc {

class Pic : public Device {
 public:
  Pic() { Reset(); }
  PortRanges ports() const override { return {{0x20, 2}}; }
  // Nothing requested, in service or masked.
  void Reset() override {
    irr_ = isr_ = imr_ = 0;
    read_isr_ = false;
    lost_ = 0;
  }
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override {
    // A non-specific end of interrupt (20h to port 20h), which every
    // interrupt handler sends: the highest priority (lowest bit) in service
    // ends. Here so that the machine's bus can take it inline.
    if (port != 0x21 && value == 0x20) [[likely]] {
      isr_ &= isr_ - 1;
      return;
    }
    OutOther(port, value);
  }

  // A rising edge on an IRQ line.
  void Raise(int irq) {
    const unsigned bit = 1u << (irq & 7);
    if (irr_ & bit) {
      ++lost_;
      return;
    }
    irr_ |= bit;
  }
  // The IRQ the CPU would take now (interrupts enabled), or -1: the
  // lowest-numbered unmasked request, unless a request of the same or
  // higher priority (a lower or equal number) is in service.
  int PendingIrq() const {
    const unsigned ready = irr_ & ~imr_;
    if (ready == 0) return -1;
    // The timer's line, IRQ 0, ranks above all others.
    if (ready & 1u) return (isr_ & 1u) != 0 ? -1 : 0;
    int irq = std::countr_zero(ready);
    unsigned same_or_higher = (2u << irq) - 1;
    if (isr_ & same_or_higher) return -1;
    return irq;
  }
  // The CPU takes the request: it moves from requested to in service.
  void Acknowledge(int irq) {
    const unsigned bit = 1u << (irq & 7);
    irr_ &= ~bit;
    isr_ |= bit;
  }

  uint8_t in_service() const { return static_cast<uint8_t>(isr_); }
  uint8_t mask() const { return static_cast<uint8_t>(imr_); }
  uint64_t lost_requests() const { return lost_; }

 private:
  void OutOther(uint16_t port, uint8_t value);

  // The 8-bit registers, held in whole words (bits 8 and up stay 0) so that
  // their stores are not byte stores, which the compiler must assume alias
  // everything else.
  unsigned irr_;
  unsigned isr_;
  unsigned imr_;
  bool read_isr_;
  uint64_t lost_;
};

}  // namespace pc
