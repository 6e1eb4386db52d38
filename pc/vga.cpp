#include "pc/vga.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Dots per subtick as a reduced fraction: dot clock / subticks per second.
constexpr uint64_t kDotsNum =
    Vga::kDotClockHz / std::gcd(uint64_t{Vga::kDotClockHz}, kSubticksPerSecond);
constexpr uint64_t kDotsDen =
    kSubticksPerSecond / std::gcd(uint64_t{Vga::kDotClockHz}, kSubticksPerSecond);
static_assert(kDotsNum == 3146875 && kDotsDen == 38181824);

constexpr uint32_t kTextBase = 0xB8000;
constexpr uint32_t kGraphicsBase = 0xA0000;

constexpr std::array<uint8_t, 25> kMode13Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::array<uint8_t, 25> kMode03Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

constexpr uint8_t kStandardColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
constexpr uint8_t kGreyRamp[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
// One run of 24 hues, as level digits (r, g, b).
constexpr uint8_t kHueRun[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
constexpr uint8_t kHueLevels[9][5] = {
    {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};

uint8_t To8Bit(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

}  // namespace

Vga::Vga(const Clock& clock, Timeline& timeline, uint8_t* memory)
    : clock_(clock), timeline_(timeline), memory_(memory) {
  next_retrace_ = RetraceTime(0);
  Reset();
}

void Vga::Reset() {
  SetMode(0x03);
  dac_state_ = 0x00;
  saw_retrace_ = false;
}

Subticks Vga::RetraceTime(uint64_t index) {
  Wide dots = Wide{index} * Vga::kDotsPerFrame + uint64_t{kRetraceStartLine} * kDotsPerLine;
  return static_cast<Subticks>((dots * kDotsDen + kDotsNum - 1) / kDotsNum);
}

Vga::Beam Vga::BeamAt(Subticks time) {
  uint64_t dots = static_cast<uint64_t>(Wide{time} * kDotsNum / kDotsDen);
  uint64_t in_frame = dots % kDotsPerFrame;
  return {dots / kDotsPerFrame, static_cast<uint32_t>(in_frame / kDotsPerLine),
          static_cast<uint32_t>(in_frame % kDotsPerLine)};
}

void Vga::PassRetrace() {
  ++frames_;
  next_retrace_ = RetraceTime(frames_);
}

uint8_t Vga::In(uint16_t port) {
  switch (port) {
    case 0x3DA: {
      Beam beam = BeamAt(clock_.now_subticks());
      bool retrace =
          beam.line >= kRetraceStartLine && beam.line < kRetraceStartLine + kRetraceLines;
      bool blank = beam.line >= kDisplayedLines || beam.dot >= kDisplayedDots;
      if (retrace && !saw_retrace_) {
        TimelineActivity& activity = timeline_.activity();
        ++activity.retrace_waits;
        activity.Touch(clock_.now_subticks());
      }
      saw_retrace_ = retrace;
      return static_cast<uint8_t>((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
    }
    case 0x3C6:
      return pixel_mask_;
    case 0x3C7:
      return dac_state_;
    case 0x3C8:
      return write_index_;
    case 0x3C9: {
      uint8_t value = dac_[read_index_ * 3u + read_component_];
      if (++read_component_ == 3) {
        read_component_ = 0;
        ++read_index_;
      }
      return value;
    }
    case 0x3D4:
      return crtc_index_;
    case 0x3D5:
      return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0xFF;
    default:
      return 0xFF;
  }
}

void Vga::Out(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C6:
      pixel_mask_ = value;
      break;
    case 0x3C7:
      read_index_ = value;
      read_component_ = 0;
      dac_state_ = 0x03;
      break;
    case 0x3C8: {
      write_index_ = value;
      write_component_ = 0;
      dac_state_ = 0x00;
      TimelineActivity& activity = timeline_.activity();
      ++activity.dac_index_writes;
      activity.Touch(clock_.now_subticks());
      break;
    }
    case 0x3C9:
      dac_[write_index_ * 3u + write_component_] = value & 0x3F;
      if (++write_component_ == 3) {
        write_component_ = 0;
        ++write_index_;
      }
      ++timeline_.activity().dac_values;
      break;
    case 0x3D4:
      crtc_index_ = value;
      break;
    case 0x3D5:
      if (crtc_index_ < crtc_.size()) {
        crtc_[crtc_index_] = value;
        timeline_.Log(clock_.now_subticks(), timeline::CrtcWrite{crtc_index_, value});
      }
      break;
    default:
      break;
  }
}

void Vga::LoadDefaultPalette() {
  uint8_t* p = dac_.data();
  for (const auto& c : kStandardColours) {
    *p++ = c[0];
    *p++ = c[1];
    *p++ = c[2];
  }
  for (uint8_t g : kGreyRamp) {
    *p++ = g;
    *p++ = g;
    *p++ = g;
  }
  for (const auto& levels : kHueLevels) {
    for (const auto& hue : kHueRun) {
      *p++ = levels[hue[0]];
      *p++ = levels[hue[1]];
      *p++ = levels[hue[2]];
    }
  }
  std::fill(p, dac_.data() + dac_.size(), uint8_t{0});
}

void Vga::LoadTextPalette() {
  // The 64 colours of the EGA palette (bits 0..2 blue, green, red at 2/3,
  // bits 3..5 the same at 1/3); the rest black.
  dac_.fill(0);
  for (int i = 0; i < 64; ++i) {
    auto level = [i](int primary_bit, int secondary_bit) {
      return static_cast<uint8_t>(((i >> primary_bit) & 1) * 42 + ((i >> secondary_bit) & 1) * 21);
    };
    dac_[i * 3 + 0] = level(2, 5);
    dac_[i * 3 + 1] = level(1, 4);
    dac_[i * 3 + 2] = level(0, 3);
  }
}

bool Vga::SetMode(uint8_t mode) {
  bool clear = (mode & 0x80) == 0;
  uint8_t number = mode & 0x7F;
  if (number == 0x13) {
    mode_ = 0x13;
    crtc_ = kMode13Crtc;
    LoadDefaultPalette();
    if (clear) std::memset(memory_ + kGraphicsBase, 0, 0x10000);
  } else if (number == 0x03) {
    mode_ = 0x03;
    crtc_ = kMode03Crtc;
    LoadTextPalette();
    if (clear) {
      // Spaces, light grey on black.
      uint8_t* const text = memory_ + kTextBase;
      for (uint32_t i = 0; i < 0x8000; i += 2) {
        text[i] = 0x20;
        text[i + 1] = 0x07;
      }
    }
  } else {
    return false;
  }
  pixel_mask_ = 0xFF;
  write_index_ = read_index_ = 0;
  write_component_ = read_component_ = 0;
  crtc_index_ = 0;
  return true;
}

uint32_t Vga::scan_lines_per_row() const {
  uint8_t reg = crtc_[9];
  return ((reg & 0x1Fu) + 1) * ((reg & 0x80) ? 2u : 1u);
}

void Vga::ScanOut(Frame& frame) const {
  const size_t bytes = size_t{Frame::kWidth} * Frame::kHeight * 3;
  if (frame.rgb.size() != bytes) frame.rgb.assign(bytes, 0);
  frame.text_mode = text_mode();
  uint8_t* out = frame.rgb.data();
  if (text_mode()) {
    std::memset(out, 0, bytes);
    return;
  }
  uint8_t colours[256][3];
  for (int i = 0; i < 256; ++i) {
    int entry = i & pixel_mask_;
    for (int c = 0; c < 3; ++c) colours[i][c] = To8Bit(dac_[entry * 3 + c]);
  }
  const uint32_t lines_per_row = scan_lines_per_row();
  const size_t row_bytes = size_t{Frame::kWidth} * 3;
  const uint8_t* window = memory_ + kGraphicsBase;
  for (uint32_t line = 0; line < kDisplayedLines;) {
    uint32_t row = line / lines_per_row;
    uint8_t* target = out + line * row_bytes;
    uint16_t offset = static_cast<uint16_t>(row * Frame::kWidth);
    for (int x = 0; x < Frame::kWidth; ++x) {
      const uint8_t* c = colours[window[static_cast<uint16_t>(offset + x)]];
      target[x * 3 + 0] = c[0];
      target[x * 3 + 1] = c[1];
      target[x * 3 + 2] = c[2];
    }
    uint32_t end = std::min((row + 1) * lines_per_row, kDisplayedLines);
    for (uint32_t copy = line + 1; copy < end; ++copy) {
      std::memcpy(out + copy * row_bytes, target, row_bytes);
    }
    line = end;
  }
}

}  // namespace pc
