#include "screen/plasma.h"

#include <cmath>

#include "driver/platform.h"
#include "screen/vga.h"

namespace {

constexpr uint16_t kCrtcIndexPort = 0x3D4;
constexpr uint16_t kCrtcDataPort = 0x3D5;
constexpr uint8_t kMaxScanLineRegister = 0x09;
constexpr uint8_t kKeptScanLineBits = 0xE0;  // bits 7..5 are not the row height
constexpr uint8_t kSevenLineRows = 6;        // each pixel row on 6 + 1 scan lines
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint8_t kRampFirstEntry = 5;
constexpr int kLinesPerFrame = 101;
constexpr int kPixelsPerLine = 160;

uint8_t RoundToByte(double value) {
  return static_cast<uint8_t>(static_cast<int>(std::round(value)));
}

}  // namespace

void BuildPlasmaTables(double first_divisor, double second_divisor,
                       uint8_t (&PlasmaCosTable)[kPlasmaCosEntries],
                       uint8_t (&PlasmaSinTable)[kPlasmaSinEntries]) {
  for (int j = 0; j < kPlasmaCosEntries; ++j) {
    PlasmaCosTable[j] = RoundToByte(std::cos(j / first_divisor) * 63.0 + 64.0);
  }
  for (int j = 0; j < kPlasmaSinEntries; ++j) {
    PlasmaSinTable[j] = RoundToByte(std::sin(j / second_divisor) * 100.0 + 128.0);
  }
}

void Plasma(double first_divisor, double second_divisor, int32_t line_limit) {
  uint8_t PlasmaCosTable[kPlasmaCosEntries];
  uint8_t PlasmaSinTable[kPlasmaSinEntries];
  // Lines drawn since the call began; counted with 32-bit wrap-around.
  uint32_t line_count = 0;

  // Seven scan lines per pixel row; the register's top three bits are kept.
  PortOut(kCrtcIndexPort, kMaxScanLineRegister);
  const uint8_t scan_lines = PortIn(kCrtcDataPort);
  PortOut(kCrtcDataPort, static_cast<uint8_t>((scan_lines & kKeptScanLineBits) | kSevenLineRows));

  // The ramp: triple i goes to entry (5 + i) mod 256, bytes unmasked.
  PortOut(kDacWriteIndexPort, kRampFirstEntry);
  for (int i = 0; i <= 255; ++i) {
    PortOut(kDacDataPort, static_cast<uint8_t>(i));
    PortOut(kDacDataPort, static_cast<uint8_t>(i / 3));
    PortOut(kDacDataPort, static_cast<uint8_t>(i / 9));
  }

  FillBytes(kDisplaySegment, 0, kPictureBytes, 0);
  BuildPlasmaTables(first_divisor, second_divisor, PlasmaCosTable, PlasmaSinTable);

  uint8_t f = 0;  // frame counter; its low bit is the frame's parity
  uint8_t g = 0;  // falling phase
  uint8_t h = 0;  // rising phase
  for (;;) {
    ++f;
    --g;
    ++h;
    uint8_t k = h;
    for (int l = 0; l < kLinesPerFrame; ++l) {
      // Line l lands on row l - parity, on the columns of l's parity; on odd
      // frames line 0 wraps to the end of the 64 KiB window.
      uint16_t offset = static_cast<uint16_t>(kScreenWidth * l + (l % 2) - kScreenWidth * (f % 2));
      ++k;
      uint8_t s = PlasmaSinTable[static_cast<uint8_t>(g + l)];
      uint8_t t = PlasmaSinTable[k];
      for (int m = 0; m < kPixelsPerLine; ++m) {
        const uint8_t c = static_cast<uint8_t>(PlasmaCosTable[t + l] + PlasmaCosTable[s + t]);
        PokeByte(kDisplaySegment, offset, c);
        s = static_cast<uint8_t>(s + (c >= 128 ? 2 : 1));
        ++t;
        offset = static_cast<uint16_t>(offset + 2);
      }
      ++line_count;
    }
    if (static_cast<int32_t>(line_count) > line_limit) return;
  }
}
