#include "pc/gf1.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pc {
namespace {

bool IsWordRegister(uint8_t reg) {
  switch (reg & 0x7F) {  // the read forms (80h + register) have the same widths
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x43:
      return true;
    default:
      return false;
  }
}

// Logarithmic volume register to a linear gain in 1/2^24.
int32_t VolumeGainQ24(uint16_t volume) {
  const uint32_t exponent = volume >> 12;
  const uint32_t mantissa = (volume >> 4) & 0xFF;
  if ((volume >> 4) == 0) return 0;
  return static_cast<int32_t>((256 + mantissa) << exponent);
}

int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

}  // namespace

std::string Gf1Config::Check() const {
  if (!IsBasePort(port)) return "the GUS's base port must be 210h to 260h in steps of 10h";
  if (!IsMemorySize(memory_kib)) return "GUS memory must be 256, 512 or 1024 KiB";
  return {};
}

Gf1::Gf1(const CardWiring& wiring, const Gf1Config& config)
    : clock_(wiring.clock),
      out_(wiring.audio),
      base_(config.port),
      dram_bytes_(std::min<uint32_t>(config.memory_kib * 1024, kAddressMask + 1)),
      dram_(kAddressMask + 2, kUnpopulatedByte),
      run_(2 * kRunFrames),
      mix_(2 * kRunFrames) {
  // Constant-power pan: position 0 all left, 15 all right.
  for (size_t p = 0; p < pan_left_.size(); ++p) {
    const double angle = (static_cast<double>(p) / 15.0) * (std::numbers::pi / 2);
    pan_left_[p] = static_cast<int32_t>(std::lround(32767 * std::cos(angle)));
    pan_right_[p] = static_cast<int32_t>(std::lround(32767 * std::sin(angle)));
  }
  Reset();
}

void Gf1::Reset() {
  voices_ = {};
  for (Voice& v : voices_) UpdateGains(v);
  mix_control_ = 0x0B;
  voice_select_ = 0;
  register_select_ = 0;
  data_low_ = 0;
  dram_lo_ = 0;
  dram_hi_ = 0;
  reset_ = 0;
  active_voices_ = 14;
  other_registers_ = {};
  frames_total_ = 0;
  run_count_ = 0;
  Restart();
}

Gf1::VoiceView Gf1::voice(int index) const {
  const Voice& v = voices_[static_cast<size_t>(index) % kVoiceCount];
  return VoiceView{v.control,  v.frequency,     v.start >> 9,
                   v.end >> 9, v.position >> 9, static_cast<uint16_t>(v.position & 0x1FF),
                   v.volume,   v.pan,           (v.control & 0x03) == 0};
}

uint8_t Gf1::In(uint16_t port) {
  switch (Offset(port)) {
    case 0x006:
      return 0x00;  // no IRQ pending
    case 0x102:
      return voice_select_;
    case 0x103:
      return register_select_;
    case 0x104:
    case 0x105: {
      RenderToNow();  // so that a voice's stopped bit or position is current
      const uint16_t value = ReadRegister(register_select_);
      if (Offset(port) == 0x104) return static_cast<uint8_t>(value & 0xFF);
      return IsWordRegister(register_select_) ? static_cast<uint8_t>(value >> 8)
                                              : static_cast<uint8_t>(value & 0xFF);
    }
    case 0x107: {
      const uint32_t address = DramAddress();
      return address < dram_bytes_ ? dram_[address] : kUnpopulatedByte;
    }
    default:
      return 0xFF;
  }
}

void Gf1::Out(uint16_t port, uint8_t value) {
  switch (Offset(port)) {
    case 0x000:
      mix_control_ = value;
      break;
    case 0x102:
      voice_select_ = value;
      break;
    case 0x103:
      register_select_ = value;
      break;
    case 0x104:
      data_low_ = value;
      break;
    case 0x105:
      if (IsWordRegister(register_select_)) {
        WriteRegister(register_select_, static_cast<uint16_t>(data_low_ | (value << 8)));
      } else {
        WriteRegister(register_select_, value);
      }
      break;
    case 0x107: {
      const uint32_t address = DramAddress();
      if (address < dram_bytes_) {
        RenderToNow();  // a voice may be playing this byte
        dram_[address] = value;
      }
      break;
    }
    default:
      break;
  }
}

void Gf1::OutWord(uint16_t port, uint16_t value) {
  if (Offset(port) != 0x104) {
    PortDevice::OutWord(port, value);
    return;
  }
  data_low_ = static_cast<uint8_t>(value & 0xFF);
  if (IsWordRegister(register_select_)) {
    WriteRegister(register_select_, value);
  } else {
    WriteRegister(register_select_, static_cast<uint8_t>(value >> 8));
  }
}

void Gf1::CatchUp() {
  RenderToNow();
  Flush();
}

void Gf1::WriteRegister(uint8_t reg, uint16_t value) {
  RenderToNow();
  Voice& v = voices_[voice_select_ & 0x1F];
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  switch (reg) {
    case 0x00:
      // Asking a voice to stop (bit 1) stops it at once.
      v.control = static_cast<uint8_t>(byte | ((byte & 0x02) ? 0x01 : 0x00));
      break;
    case 0x01:
      v.frequency = value;
      break;
    case 0x02:
      v.start_hi = value;
      v.start = (uint32_t(v.start_hi & 0x1FFF) << 16) | (v.start_lo & 0xFE00);
      break;
    case 0x03:
      v.start_lo = value;
      v.start = (uint32_t(v.start_hi & 0x1FFF) << 16) | (v.start_lo & 0xFE00);
      break;
    case 0x04:
      v.end_hi = value;
      v.end = (uint32_t(v.end_hi & 0x1FFF) << 16) | (v.end_lo & 0xFE00);
      break;
    case 0x05:
      v.end_lo = value;
      v.end = (uint32_t(v.end_hi & 0x1FFF) << 16) | (v.end_lo & 0xFE00);
      break;
    case 0x06:
      v.ramp_rate = byte;
      break;
    case 0x07:
      v.ramp_start = byte;
      break;
    case 0x08:
      v.ramp_end = byte;
      break;
    case 0x09:
      v.volume = value;
      UpdateGains(v);
      break;
    case 0x0A:
      v.position = (uint32_t(value & 0x1FFF) << 16) | (v.position & 0xFFFF);
      break;
    case 0x0B:
      v.position = (v.position & 0x1FFF0000u) | value;
      break;
    case 0x0C:
      v.pan = byte & 0x0F;
      UpdateGains(v);
      break;
    case 0x0D:
      v.ramp_control = byte;
      break;
    case 0x0E: {
      const int voices = std::max((byte & 0x1F) + 1, 14);
      if (voices != active_voices_) {
        Flush();  // the frames so far belong to the old rate
        active_voices_ = voices;
        Restart();
      }
      break;
    }
    case 0x43:
      dram_lo_ = value;
      break;
    case 0x44:
      dram_hi_ = byte;
      break;
    case 0x4C: {
      const bool was_running = running();
      reset_ = byte;
      if (was_running && !running()) Flush();
      if (!was_running && running()) Restart();
      break;
    }
    default:
      other_registers_[reg] = byte;
      break;
  }
}

uint16_t Gf1::ReadRegister(uint8_t reg) const {
  const Voice& v = voices_[voice_select_ & 0x1F];
  switch (reg) {
    case 0x80:
      return v.control;
    case 0x81:
      return v.frequency;
    case 0x82:
      return v.start_hi;
    case 0x83:
      return v.start_lo;
    case 0x84:
      return v.end_hi;
    case 0x85:
      return v.end_lo;
    case 0x86:
      return v.ramp_rate;
    case 0x87:
      return v.ramp_start;
    case 0x88:
      return v.ramp_end;
    case 0x89:
      return v.volume;
    case 0x8A:
      return static_cast<uint16_t>(v.position >> 16);
    case 0x8B:
      return static_cast<uint16_t>(v.position & 0xFFFF);
    case 0x8C:
      return v.pan;
    case 0x8D:
      return v.ramp_control;
    case 0x8E:
      return static_cast<uint16_t>(0xC0 | (active_voices_ - 1));
    case 0x8F:
      return 0xE0;  // no voice IRQ pending
    case 0x43:
      return dram_lo_;
    case 0x44:
      return dram_hi_;
    case 0x4C:
      return reset_;
    default:
      return other_registers_[reg];
  }
}

void Gf1::UpdateGains(Voice& v) {
  const int64_t gain = VolumeGainQ24(v.volume);
  v.gain_left = static_cast<int32_t>((gain * pan_left_[v.pan]) >> 24);
  v.gain_right = static_cast<int32_t>((gain * pan_right_[v.pan]) >> 24);
}

void Gf1::Restart() {
  origin_ = clock_.now_subticks();
  frames_since_origin_ = 0;
}

void Gf1::RenderToNow() {
  if (!running()) return;
  const Subticks now = clock_.now_subticks();
  if (now < origin_) return;
  const uint64_t rate = output_rate_hz();
  // Frames k with origin_ + k * S / rate < now, counted from k = 0: a change
  // made at time t applies to the frames that fall at t and later.
  const uint64_t elapsed = now - origin_;
  const uint64_t due =
      (elapsed / kSubticksPerSecond) * rate +
      ((elapsed % kSubticksPerSecond) * rate + kSubticksPerSecond - 1) / kSubticksPerSecond;
  while (frames_since_origin_ < due) {
    const uint64_t count =
        std::min<uint64_t>(due - frames_since_origin_, uint64_t(kRunFrames - run_count_));
    const int n = static_cast<int>(count);  // at most kRunFrames
    MixFrames(&run_[2 * static_cast<size_t>(run_count_)], n);
    run_count_ += n;
    frames_since_origin_ += count;
    frames_total_ += count;
    if (run_count_ == kRunFrames) Flush();
  }
  // Keep the numbers small: a whole second of frames moves the origin by
  // exactly one second.
  while (frames_since_origin_ >= rate) {
    origin_ += kSubticksPerSecond;
    frames_since_origin_ -= rate;
  }
}

void Gf1::Flush() {
  if (run_count_ == 0) return;
  const uint64_t rate = output_rate_hz();
  const uint64_t k = frames_since_origin_;
  const Subticks end_time =
      origin_ + (k / rate) * kSubticksPerSecond + (k % rate) * kSubticksPerSecond / rate;
  out_.OnStereo16(run_.data(), static_cast<size_t>(run_count_), static_cast<uint32_t>(rate),
                  end_time);
  run_count_ = 0;
}

void Gf1::MixFrames(int16_t* frames, int count) {
  int32_t* mix = mix_.data();
  std::fill(mix, mix + 2 * count, 0);
  bool any = false;
  for (int i = 0; i < active_voices_; ++i) {
    Voice& v = voices_[static_cast<size_t>(i)];
    if ((v.control & 0x03) != 0) continue;
    MixVoice(v, mix, count);
    any = true;
  }
  if (!any || (reset_ & 0x02) == 0) {
    std::fill(frames, frames + 2 * count, int16_t{0});
    return;
  }
  for (int i = 0; i < 2 * count; ++i) frames[i] = Saturate16(mix[i]);
}

// Plays one voice for `count` frames into the stereo accumulators. Positions
// are in 1/512 byte; the end byte is played, the voice passes its end when
// the integer address goes beyond it. Between two passes of the end the
// frames are mixed without testing for it.
void Gf1::MixVoice(Voice& v, int32_t* mix, int count) {
  const uint8_t* dram = dram_.data();
  const uint32_t step = v.frequency >> 1;
  const uint32_t past_end = v.end + 512;
  const bool loop = (v.control & 0x08) != 0;
  // A sample in 1/512 (at most 2^16 in size) times a Q15 gain (below 2^15)
  // fits in 32 bits.
  const int32_t gain_left = v.gain_left;
  const int32_t gain_right = v.gain_right;
  const bool audible = gain_left != 0 || gain_right != 0;
  uint32_t p = v.position;
  int i = 0;
  while (i < count) {
    if (p >= past_end) {
      if (!loop) {
        v.control |= 0x01;
        p = v.end;
        break;
      }
      p = v.start < past_end ? v.start + (p - past_end) % (past_end - v.start) : v.start;
    }
    // Frames until the position passes the end (all of them if it stands).
    // A loop whose start lies beyond its end holds on the start byte.
    uint32_t run = static_cast<uint32_t>(count - i);
    if (p >= past_end) {
      run = 1;
    } else if (step != 0) {
      run = std::min<uint32_t>(run, (past_end - p + step - 1) / step);
    }
    if (audible) {
      int32_t* out = mix + 2 * i;
      for (uint32_t k = 0; k < run; ++k) {
        const uint32_t a = p >> 9;
        const int32_t f = static_cast<int32_t>(p & 0x1FF);
        const int32_t s0 = static_cast<int8_t>(dram[a]);
        const int32_t s1 = static_cast<int8_t>(dram[a + 1]);
        const int32_t sample = s0 * 512 + (s1 - s0) * f;
        out[2 * k] += (sample * gain_left) >> 16;
        out[2 * k + 1] += (sample * gain_right) >> 16;
        p += step;
      }
    } else {
      p += run * step;
    }
    i += static_cast<int>(run);
  }
  if (!loop && p >= past_end && (v.control & 0x01) == 0) {
    v.control |= 0x01;
    p = v.end;
  }
  v.position = p;
}

}  // namespace pc
