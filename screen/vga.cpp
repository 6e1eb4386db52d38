#include "screen/vga.h"

constinit thread_local FarPtr ScreenBuffer{};
constinit thread_local uint16_t BufferSegment{};

namespace {

constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetraceBit = 0x08;
constexpr uint16_t kDacReadIndexPort = 0x3C7;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr int kFadeSteps = 64;

}  // namespace

void SetGraphicsMode() {
  BiosSetVideoMode(0x13);
}

void SetTextMode() {
  BiosSetVideoMode(0x03);
}

void AllocateBuffer() {
  ScreenBuffer = MemAlloc(kPictureBytes);
  BufferSegment = ScreenBuffer.segment;
}

void FreeBuffer() {
  MemFree(ScreenBuffer, kPictureBytes);
}

void PutPixel(uint16_t x, uint16_t y, uint8_t colour, uint16_t target) {
  const uint16_t offset = static_cast<uint16_t>(kScreenWidth * y + x);
  PokeByte(target, offset, colour);
}

void ClearBuffer() {
  FillBytes(BufferSegment, 0, kPictureBytes, 0);
}

void CopyBuffer(uint16_t source, uint16_t target) {
  MoveWords(source, 0, target, 0, kPictureBytes / 2);
}

void WaitRetrace() {
  while ((PortIn(kInputStatusPort) & kVerticalRetraceBit) != 0) {
  }
  while ((PortIn(kInputStatusPort) & kVerticalRetraceBit) == 0) {
  }
}

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut(kDacWriteIndexPort, index);
  PortOut(kDacDataPort, red);
  PortOut(kDacDataPort, green);
  PortOut(kDacDataPort, blue);
}

void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue) {
  PortOut(kDacReadIndexPort, index);
  red = PortIn(kDacDataPort);
  green = PortIn(kDacDataPort);
  blue = PortIn(kDacDataPort);
}

void WaitMs(uint16_t ms) {
  // At most 65535 * 1000 microseconds, which fits in 32 bits.
  const uint32_t wait_us = static_cast<uint32_t>(ms) * 1000u;
  // A refused wait simply returns early; the carry flag is not looked at.
  (void)BiosWait(static_cast<uint16_t>(wait_us >> 16), static_cast<uint16_t>(wait_us & 0xFFFF));
}

void FadeToBlack() {
  // 64 steps although 63 already bring every 6-bit component to 0.
  for (int step = 1; step <= kFadeSteps; ++step) {
    WaitRetrace();
    for (int entry = 0; entry <= 255; ++entry) {
      uint8_t red = 0;
      uint8_t green = 0;
      uint8_t blue = 0;
      const uint8_t index = static_cast<uint8_t>(entry);
      GetPaletteEntry(index, red, green, blue);
      if (red > 0) --red;
      if (green > 0) --green;
      if (blue > 0) --blue;
      SetPaletteEntry(index, red, green, blue);
    }
  }
}
