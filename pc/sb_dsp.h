// Sound Blaster DSP at a base port (base+00h..base+0Fh): reset and its AAh
// answer, the write-status busy bit, and direct 8-bit output to the DAC.
#pragma once

#include "pc/device.h"
#include "pc/sb_dsp_config.h"

namespace pc {

class SbDsp : public Device {
 public:
  SbDsp(const CardWiring& wiring, const SbDspConfig& config);
  PortRanges ports() const override { return SbDspConfig::PortsAt(base_); }
  // Not busy, nothing to read, no command running, the speaker off.
  void Reset() override;
  // In and Out are here so that the machine's bus can take the common
  // accesses inline.
  uint8_t In(uint16_t port) override {
    const uint16_t offset = static_cast<uint16_t>(port - base_);
    if (offset == kWriteOffset) [[likely]]
      return WriteStatusAt(clock_.now_subticks());
    return InOther(offset);
  }
  void Out(uint16_t port, uint8_t value) override {
    const uint16_t offset = static_cast<uint16_t>(port - base_);
    if (offset == kWriteOffset) [[likely]]
      return WriteAt(value, clock_.now_subticks());
    OutOther(offset, value, clock_.now_subticks());
  }

  // The command/data port (base + Ch), which a program polls and writes far
  // more than the others; the machine's bus calls these directly with its
  // time `now`.
  uint16_t write_port() const { return static_cast<uint16_t>(base_ + kWriteOffset); }
  uint8_t WriteStatusAt(Subticks now) const { return now < busy_until_ ? 0xFF : 0x7F; }
  [[gnu::always_inline]] void WriteAt(uint8_t value, Subticks now) {
    // The data byte of a direct output command: the DAC takes it at once;
    // with the speaker off the card stays silent.
    if (command_ == kDirectOutput && parameters_left_ == 1 && !reset_line_high_) [[likely]] {
      busy_until_ = now + kBusySubticks;
      parameters_left_ = 0;
      out_.OnLevel8(now, speaker_on_ ? value : kSilentLevel);
      return;
    }
    // Next most often: a direct output command, which waits for its byte.
    if (value == kDirectOutput && parameters_left_ == 0 && !reset_line_high_) [[likely]] {
      busy_until_ = now + kBusySubticks;
      command_ = kDirectOutput;
      parameters_left_ = 1;
      return;
    }
    OutOther(kWriteOffset, value, now);
  }

  bool speaker_on() const { return speaker_on_; }

  // Virtual time after each byte written during which the write status
  // reads busy, and from the end of a reset pulse until AAh can be read.
  static constexpr Subticks kBusySubticks = 2 * kSubticksPerTick;          // ~1.7 us
  static constexpr Subticks kResetAnswerSubticks = 24 * kSubticksPerTick;  // ~20 us
  // Shortest reset pulse (01h to 00h) the DSP takes as a reset: ~3 us.
  static constexpr Subticks kMinResetPulseSubticks = 4 * kSubticksPerTick;

 private:
  static constexpr uint16_t kWriteOffset = 0x0C;  // command/data write, write status
  static constexpr uint8_t kDirectOutput = 0x10;
  // The rarer ports and commands, out of the way of the hot paths above.
  [[gnu::noinline]] uint8_t InOther(uint16_t offset);
  [[gnu::noinline]] void OutOther(uint16_t offset, uint8_t value, Subticks now);
  void WriteCommandOrData(uint8_t value);
  bool DataAvailable();

  const Clock& clock_;
  AudioLine& out_;
  uint16_t base_;

  Subticks busy_until_;
  bool reset_line_high_;
  Subticks reset_raised_at_;
  bool answer_pending_;  // AAh due at answer_at_
  Subticks answer_at_;

  // Read buffer: the bytes the DSP has for the host, oldest first.
  uint8_t read_buffer_[4];
  int read_count_;
  uint8_t last_read_;

  unsigned command_;  // command waiting for its parameter bytes (a byte; not a byte store)
  int parameters_left_;
  bool speaker_on_;
};

}  // namespace pc
