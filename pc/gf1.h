// Gravis UltraSound GF1 at a base port (base+000h..00Fh, base+100h..10Fh)
// with 256 KiB, 512 KiB or 1 MiB of DRAM.
//
// What the card does here:
// - Ports (offsets from the base): 000h mix control (write), 006h IRQ status
//   (reads 0), 102h voice select, 103h register select, 104h/105h register
//   data (a 16-bit register takes the low byte at 104h and is written when
//   the high byte arrives at 105h, or in one word access at 104h; an 8-bit
//   register is written at 105h), 107h DRAM byte at the address in 43h/44h.
// - DRAM: addresses are 20 bits (bits 20..23 of register 44h are ignored).
//   Addresses at or beyond the installed memory do not alias: writes there
//   are lost and reads give kUnpopulatedByte. Voices that play there hear
//   the same byte.
// - 32 voices; register 0Eh enables the first N (N = bits 4..0 + 1, at least
//   14 as on the real chip), and the card then renders at 617400 / N Hz.
// - Per voice: control 00h (a voice plays while bits 0 and 1 are clear;
//   bit 3 loop), frequency 01h (the address advances by (reg >> 1) / 512
//   bytes per output sample), start 02h/03h, end 04h/05h, current address
//   0Ah/0Bh (with a 9-bit fraction), current volume 09h (logarithmic,
//   gain = (256 + m) * 2^e / 2^24 with e = bits 15..12, m = bits 11..4; 0 is
//   silent), pan 0Ch (0 left .. 15 right, constant-power law). Ramp
//   registers 06h..08h and 0Dh are kept but volume ramps do not run; the
//   16-bit, bidirectional, backward and IRQ bits of 00h are kept but not
//   acted upon: data is 8-bit signed and plays forward.
// - An address is two registers, high then low: a voice that moves on (or
//   reaches its end) between the two writes keeps the high half it reached,
//   as on the real chip.
// - Forward play, linear interpolation between the byte at the address and
//   the next byte in DRAM. When the integer address passes the end address
//   (the end byte itself is played), a looping voice continues at the start
//   address plus the overshoot (modulo the loop's length, so a position set
//   far beyond the end still lands inside the loop); a one-shot voice sets
//   bit 0 (stopped) and holds at the end address. A stopped voice is silent.
// - Reset register 4Ch: bit 0 run (0 holds the GF1 in reset: voices stand
//   still and no frames are produced), bit 1 DAC on (off: the frames are
//   silent). Power-on state: held in reset, 14 active voices.
//
// Output: while the GF1 runs it produces one 16-bit stereo frame per output
// sample, frame k (counted from the moment it started running or its rate
// last changed, at time T) at virtual time T + k / rate exactly. Rendering is
// lazy: every register or DRAM access first renders all frames that fall
// before the current virtual time, so a change made at time t applies to the
// frames at t and later. Frames are
// collected and handed to the audio sink in runs, at CatchUp() or when the
// run buffer is full; a run's end_time is the time at which the frame after
// its last one falls due.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/device.h"
#include "pc/gf1_config.h"

namespace pc {

class Gf1 : public Device {
 public:
  static constexpr uint8_t kUnpopulatedByte = 0x00;
  static constexpr int kVoiceCount = 32;
  static constexpr uint32_t kMasterClockHz = 617400;

  Gf1(const CardWiring& wiring, const Gf1Config& config);
  PortRanges ports() const override { return Gf1Config::PortsAt(base_); }
  // Held in reset with 14 active voices, every voice stopped; DRAM keeps
  // what it holds (at power-on kUnpopulatedByte throughout).
  void Reset() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void OutWord(uint16_t port, uint16_t value) override;
  void CatchUp() override;

  // Inspection, for tests and front-ends.
  struct VoiceView {
    uint8_t control;
    uint16_t frequency;
    uint32_t start_address;     // bytes
    uint32_t end_address;       // bytes
    uint32_t current_address;   // bytes (integer part)
    uint16_t current_fraction;  // 1/512
    uint16_t volume;
    uint8_t pan;
    bool playing;
  };
  VoiceView voice(int index) const;
  // 14 to 32 voices: a positive divisor.
  uint32_t output_rate_hz() const { return kMasterClockHz / static_cast<uint32_t>(active_voices_); }
  int active_voices() const { return active_voices_; }
  bool running() const { return (reset_ & 0x01) != 0; }
  uint8_t reset_register() const { return reset_; }
  uint8_t mix_control() const { return mix_control_; }
  uint8_t dram_byte(uint32_t address) const { return dram_[address & kAddressMask]; }
  uint64_t frames_rendered() const { return frames_total_; }

 private:
  static constexpr uint32_t kAddressMask = 0xFFFFF;
  static constexpr int kRunFrames = 1024;

  struct Voice {
    uint8_t control = 0x01;  // stopped
    uint16_t frequency = 0;
    uint32_t start = 0;     // address << 9
    uint32_t end = 0;       // address << 9
    uint32_t position = 0;  // address << 9 | fraction
    uint16_t start_hi = 0, start_lo = 0, end_hi = 0, end_lo = 0;
    uint16_t volume = 0;
    uint8_t pan = 7;
    uint8_t ramp_rate = 0, ramp_start = 0, ramp_end = 0, ramp_control = 0x03;
    int32_t gain_left = 0;  // Q15 volume x pan
    int32_t gain_right = 0;
  };

  uint16_t Offset(uint16_t port) const { return static_cast<uint16_t>(port - base_); }
  uint32_t DramAddress() const { return ((uint32_t(dram_hi_) & 0x0F) << 16) | dram_lo_; }
  void WriteRegister(uint8_t reg, uint16_t value);
  uint16_t ReadRegister(uint8_t reg) const;
  void UpdateGains(Voice& v);
  void RenderToNow();
  void MixFrames(int16_t* frames, int count);
  void MixVoice(Voice& v, int32_t* mix, int count);
  void Flush();
  void Restart();  // new time origin at the current time

  const Clock& clock_;
  AudioLine& out_;
  uint16_t base_;
  uint32_t dram_bytes_;
  std::vector<uint8_t> dram_;  // 1 MiB + 1 (interpolation partner of FFFFFh)
  std::array<Voice, kVoiceCount> voices_;
  std::array<int32_t, 16> pan_left_{};
  std::array<int32_t, 16> pan_right_{};

  uint8_t mix_control_;
  uint8_t voice_select_;
  uint8_t register_select_;
  uint8_t data_low_;
  uint16_t dram_lo_;
  uint8_t dram_hi_;
  uint8_t reset_;
  int active_voices_;
  std::array<uint8_t, 256> other_registers_;

  // Frame timing: frame k since origin_ falls at origin_ + k * S / rate.
  Subticks origin_;
  uint64_t frames_since_origin_;
  uint64_t frames_total_;
  std::vector<int16_t> run_;  // kRunFrames stereo frames
  int run_count_;
  std::vector<int32_t> mix_;  // 2 * kRunFrames accumulators
};

}  // namespace pc
