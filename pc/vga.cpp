#include "pc/vga.h"

#include <algorithm>
#include <cstring>

#include "pc/text_font.h"

namespace pc {

namespace {

__extension__ typedef unsigned __int128 Wide;

// Dots per subtick as a reduced fraction: dot clock / subticks per second.
constexpr uint64_t kDotsNum =
    Vga::kDotClockHz / std::gcd(uint64_t{Vga::kDotClockHz}, kSubticksPerSecond);
constexpr uint64_t kDotsDen =
    kSubticksPerSecond / std::gcd(uint64_t{Vga::kDotClockHz}, kSubticksPerSecond);
static_assert(kDotsNum == 3146875 && kDotsDen == 38181824);

constexpr uint32_t kGraphicsBase = 0xA0000;

constexpr std::array<uint8_t, 25> kMode13Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::array<uint8_t, 25> kMode03Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// The attribute controller as the BIOS sets it: the palette maps the 16
// text colours onto the EGA colours the text palette puts at DAC entries
// 0..63; mode control 0Ch (text, the ninth column of line characters
// repeated, bit 7 blinks), pel panning 08h (nine dots a cell).
constexpr std::array<uint8_t, 21> kMode03Attributes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                                       0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                                       0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
constexpr std::array<uint8_t, 21> kMode13Attributes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                       0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                                       0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00};
constexpr uint8_t kAttrBlinkEnable = 0x08;
constexpr uint8_t kAttrLineGraphics = 0x04;
constexpr uint8_t kCursorOff = 0x20;
constexpr int kTextColumns = 80;
constexpr int kCellDots = 9;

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
      attr_value_next_ = false;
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
    case 0x3C0:
      return attr_index_;
    case 0x3C1:
      return attr_index_ < attr_.size() ? attr_[attr_index_] : 0xFF;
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
    case 0x3C0:
      if (!attr_value_next_) {
        attr_index_ = value & 0x1F;
      } else if (attr_index_ < attr_.size()) {
        attr_[attr_index_] = value;
      }
      attr_value_next_ = !attr_value_next_;
      break;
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
        // The cursor location, which the BIOS sets with every character it
        // writes, is not worth a line of the timeline.
        if (crtc_index_ != 0x0E && crtc_index_ != 0x0F) {
          timeline_.Log(clock_.now_subticks(), timeline::CrtcWrite{crtc_index_, value});
        }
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
  for (size_t i = 0; i < 64; ++i) {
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
    attr_ = kMode13Attributes;
    LoadDefaultPalette();
    if (clear) std::memset(memory_ + kGraphicsBase, 0, 0x10000);
  } else if (number == 0x03) {
    mode_ = 0x03;
    crtc_ = kMode03Crtc;
    attr_ = kMode03Attributes;
    LoadTextPalette();
    if (clear) {
      // Spaces, light grey on black.
      uint8_t* const text = memory_ + kTextMemory;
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
  attr_index_ = 0;
  attr_value_next_ = false;
  return true;
}

uint32_t Vga::scan_lines_per_row() const {
  uint8_t reg = crtc_[9];
  return ((reg & 0x1Fu) + 1) * ((reg & 0x80) ? 2u : 1u);
}

void Vga::ScanOut(Frame& frame) const {
  frame.text_mode = text_mode();
  frame.width = text_mode() ? Frame::kTextWidth : Frame::kGraphicsWidth;
  frame.height = Frame::kHeight;
  frame.rgb.resize(frame.bytes());
  frame.text_digest = 0;
  if (text_mode()) {
    ScanOutText(frame);
  } else {
    ScanOutGraphics(frame);
  }
}

void Vga::ScanOutGraphics(Frame& frame) const {
  uint8_t* out = frame.rgb.data();
  uint8_t colours[256][3];
  for (size_t i = 0; i < 256; ++i) {
    const size_t entry = i & pixel_mask_;
    for (size_t c = 0; c < 3; ++c) colours[i][c] = To8Bit(dac_[entry * 3 + c]);
  }
  const uint32_t lines_per_row = scan_lines_per_row();
  const size_t row_bytes = size_t{Frame::kGraphicsWidth} * 3;
  const uint8_t* window = memory_ + kGraphicsBase;
  for (uint32_t line = 0; line < kDisplayedLines;) {
    uint32_t row = line / lines_per_row;
    uint8_t* target = out + line * row_bytes;
    uint16_t offset = static_cast<uint16_t>(row * Frame::kGraphicsWidth);
    for (int x = 0; x < Frame::kGraphicsWidth; ++x) {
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

void Vga::ScanOutText(Frame& frame) const {
  // The 16 colours: attribute palette register, colour select bits 7..6,
  // pixel mask, DAC.
  uint8_t colours[16][3];
  for (size_t i = 0; i < 16; ++i) {
    const size_t entry = ((attr_[i] & 0x3Fu) | (attr_[0x14] & 0x0Cu) << 4) & pixel_mask_;
    for (size_t c = 0; c < 3; ++c) colours[i][c] = To8Bit(dac_[entry * 3 + c]);
  }
  const bool blink_enabled = (attr_[0x10] & kAttrBlinkEnable) != 0;
  const bool line_graphics = (attr_[0x10] & kAttrLineGraphics) != 0;
  // Phases of the blink, from the frame count: on first, then off.
  const bool cells_blinked_off = (frames_ / kCellBlinkFrames) % 2 == 1;
  const bool cursor_shown =
      (crtc_[0x0A] & kCursorOff) == 0 && (frames_ / kCursorBlinkFrames) % 2 == 0;
  const uint32_t cell_lines = (crtc_[9] & 0x1Fu) + 1;
  const uint32_t start = uint32_t{crtc_[0x0C]} << 8 | crtc_[0x0D];
  const uint32_t cursor_cell = ((uint32_t{crtc_[0x0E]} << 8 | crtc_[0x0F]) - start) & 0xFFFF;
  const uint32_t cursor_first = crtc_[0x0A] & 0x1Fu;
  const uint32_t cursor_last = crtc_[0x0B] & 0x1Fu;
  const uint8_t* text = memory_ + kTextMemory;
  // What the screen shows but the blink's phase: cells, cursor, colours.
  uint64_t digest = 14695981039346656037ull;
  auto add = [&digest](uint8_t byte) { digest = (digest ^ byte) * 1099511628211ull; };
  for (uint32_t cell = 0; cell < 25 * kTextColumns; ++cell) {
    add(text[((start + cell) * 2) & 0x7FFF]);
    add(text[((start + cell) * 2 + 1) & 0x7FFF]);
  }
  for (uint8_t index = 0x09; index <= 0x0F; ++index) add(crtc_[index]);
  for (const auto& colour : colours) {
    for (uint8_t component : colour) add(component);
  }
  add(attr_[0x10]);
  frame.text_digest = digest | 1;  // never 0
  uint8_t* out = frame.rgb.data();
  for (uint32_t line = 0; line < kDisplayedLines; ++line) {
    const uint32_t row = line / cell_lines;
    const uint32_t glyph_line = line % cell_lines;
    for (int column = 0; column < kTextColumns; ++column) {
      const uint32_t cell = row * kTextColumns + uint32_t(column);
      const uint32_t at = ((start + cell) * 2) & 0x7FFF;
      const uint8_t character = text[at];
      const uint8_t attribute = text[at + 1];
      int foreground = attribute & 0x0F;
      int background = attribute >> 4;
      if (blink_enabled) {
        background &= 0x07;
        if ((attribute & 0x80) != 0 && cells_blinked_off) foreground = background;
      }
      uint32_t bits =
          glyph_line < uint32_t(kGlyphLines) ? uint32_t{kTextFont[character][glyph_line]} << 1 : 0;
      // The ninth column: blank, but the line characters C0h..DFh carry
      // their eighth column on.
      if (line_graphics && character >= 0xC0 && character <= 0xDF) bits |= (bits >> 1) & 1;
      if (cursor_shown && cell == cursor_cell && glyph_line >= cursor_first &&
          glyph_line <= cursor_last) {
        bits = 0x1FF;
      }
      const uint8_t* fg = colours[foreground];
      const uint8_t* bg = colours[background];
      uint8_t* target = out + (size_t{line} * Frame::kTextWidth + size_t(column) * kCellDots) * 3;
      for (int dot = 0; dot < kCellDots; ++dot) {
        const uint8_t* c = (bits >> (kCellDots - 1 - dot)) & 1 ? fg : bg;
        target[dot * 3 + 0] = c[0];
        target[dot * 3 + 1] = c[1];
        target[dot * 3 + 2] = c[2];
      }
    }
  }
}

}  // namespace pc
