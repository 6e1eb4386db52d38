// VGA: the attribute controller (3C0h/3C1h), the DAC (3C6h..3C9h), the CRT
// controller (3D4h/3D5h), input status 1 (3DAh), the BIOS mode sets 13h and
// 03h, and the scan-out of display memory into 400-line frames at each
// vertical retrace: mode 13h as 320 x 400, text mode as 720 x 400 (80 x 25
// cells of 9 x 16 dots from B800h, the 16 text colours through the attribute
// controller's palette and the DAC, the cursor and blinking cells).
//
// Timing: 25.175 MHz dot clock, 800 dots x 449 lines per frame (31.469 kHz
// lines, 70.086 Hz frames), 400 displayed lines, vertical retrace on lines
// 412 and 413. The same timing serves the text mode (whose own 28.322 MHz
// clock would give 70.087 Hz): one timing keeps the retraces where they are
// across mode sets.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>

#include "pc/device.h"
#include "pc/timeline.h"

namespace pc {

// Where text mode's cells (character, attribute) lie in memory.
inline constexpr uint32_t kTextMemory = 0xB8000;

class Vga : public Device {
 public:
  static constexpr uint32_t kDotsPerLine = 800;
  static constexpr uint32_t kLinesPerFrame = 449;
  static constexpr uint32_t kDisplayedLines = 400;
  static constexpr uint32_t kRetraceStartLine = 412;
  static constexpr uint32_t kRetraceLines = 2;
  static constexpr uint32_t kDisplayedDots = 640;
  static constexpr uint32_t kDotClockHz = 25175000;
  static constexpr uint32_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
  // One frame (70.086 Hz): in seconds, in subticks, and the frame rate as a
  // reduced fraction (125875 / 1796 Hz).
  static constexpr double kFrameSeconds = double(kDotsPerFrame) / kDotClockHz;
  static constexpr double kFrameSubticks =
      double(kDotsPerFrame) * double(kSubticksPerSecond) / kDotClockHz;
  static constexpr uint32_t kFrameRateNum = kDotClockHz / std::gcd(kDotClockHz, kDotsPerFrame);
  static constexpr uint32_t kFrameRateDen = kDotsPerFrame / std::gcd(kDotClockHz, kDotsPerFrame);

  // `memory` is the machine's 1 MiB address space (display memory at A0000h).
  Vga(const Clock& clock, Timeline& timeline, uint8_t* memory);
  // Cursor and blinking cells alternate every this many frames.
  static constexpr uint32_t kCursorBlinkFrames = 8;
  static constexpr uint32_t kCellBlinkFrames = 16;

  // The attribute controller, the DAC and its pixel mask, the CRT controller
  // and input status 1.
  PortRanges ports() const override { return {{0x3C0, 16}, {0x3D4, 2}, {0x3DA, 1}}; }
  // As the BIOS leaves it: text mode 03h, cleared. The beam runs on.
  void Reset() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // BIOS INT 10h, AH = 00h. Returns false for modes other than 03h and 13h,
  // which are left alone. Bit 7 of the mode keeps display memory.
  bool SetMode(uint8_t mode);

  // Start of the next vertical retrace that has not been scanned out yet.
  Subticks next_retrace() const { return next_retrace_; }
  // The retrace at next_retrace() has begun; the next one is scheduled.
  void PassRetrace();
  // Converts what is on the screen now into `frame` (rgb sized by the caller
  // or here on first use).
  void ScanOut(Frame& frame) const;

  // Start time (subticks) of the retrace of frame `index` since power-on.
  static Subticks RetraceTime(uint64_t index);
  // Position of the beam at a time: frame index, line, dot in the line.
  struct Beam {
    uint64_t frame;
    uint32_t line;
    uint32_t dot;
  };
  static Beam BeamAt(Subticks time);

  uint8_t mode() const { return mode_; }
  bool text_mode() const { return mode_ != 0x13; }
  uint8_t crtc(uint8_t index) const { return crtc_[index % crtc_.size()]; }
  uint8_t attribute(uint8_t index) const { return attr_[index % attr_.size()]; }
  // Palette entry component (0 red, 1 green, 2 blue), 0..63.
  uint8_t dac(uint8_t entry, unsigned component) const { return dac_[entry * 3u + component % 3u]; }
  uint64_t frames() const { return frames_; }
  // Pixel rows shown and how many scan lines each takes, from register 09h.
  uint32_t scan_lines_per_row() const;

 private:
  void LoadDefaultPalette();
  void LoadTextPalette();
  void ScanOutGraphics(Frame& frame) const;
  void ScanOutText(Frame& frame) const;

  const Clock& clock_;
  Timeline& timeline_;
  uint8_t* memory_;
  uint8_t mode_;
  std::array<uint8_t, 25> crtc_;
  uint8_t crtc_index_;
  // Attribute controller: palette 00h..0Fh, mode control 10h, overscan 11h,
  // colour plane enable 12h, pel panning 13h, colour select 14h; port 3C0h
  // takes an index and a value in turn (a read of 3DAh makes the next an
  // index).
  std::array<uint8_t, 21> attr_;
  uint8_t attr_index_;
  bool attr_value_next_;
  std::array<uint8_t, 768> dac_;
  uint8_t write_index_;
  uint8_t write_component_;
  uint8_t read_index_;
  uint8_t read_component_;
  uint8_t dac_state_;  // 3C7h read: 00h write mode, 03h read mode
  uint8_t pixel_mask_;
  bool saw_retrace_;  // the last 3DAh poll saw bit 3 set
  Subticks next_retrace_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace pc
