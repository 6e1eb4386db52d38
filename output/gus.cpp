#include "output/gus.h"

#include "player/state.h"

constinit thread_local uint16_t GusFound{};

namespace {

// GF1 ports, relative to GusPort.
constexpr uint16_t kMixControlPort = 0x000;
constexpr uint16_t kVoiceSelectPort = 0x102;
constexpr uint16_t kRegisterSelectPort = 0x103;
constexpr uint16_t kDataWordPort = 0x104;
constexpr uint16_t kDataBytePort = 0x105;
constexpr uint16_t kDramPort = 0x107;

// GF1 registers the driver alone uses (the others are in the header).
constexpr uint8_t kFrequency = 0x01;
constexpr uint8_t kCurrentVolume = 0x09;
constexpr uint8_t kRampControl = 0x0D;
constexpr uint8_t kDramAddressLow = 0x43;
constexpr uint8_t kDramAddressHigh = 0x44;

// PIT counter 0 and its control port.
constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitControl = 0x43;

uint16_t GusPortAt(uint16_t offset) {
  return static_cast<uint16_t>(PlayerState.GusPort + offset);
}

// The raw accesses. GusInit uses them before it knows whether a card is
// there; the public operations use them only once one was found.
void SelectVoice(uint8_t voice) {
  PortOut(GusPortAt(kVoiceSelectPort), voice);
}

void WriteByte(uint8_t reg, uint8_t value) {
  PortOut(GusPortAt(kRegisterSelectPort), reg);
  PortOut(GusPortAt(kDataBytePort), value);
}

void WriteWord(uint8_t reg, uint16_t value) {
  PortOut(GusPortAt(kRegisterSelectPort), reg);
  PortOutWord(GusPortAt(kDataWordPort), value);
}

void SetDramAddress(uint32_t address) {
  PortOut(GusPortAt(kRegisterSelectPort), kDramAddressLow);
  PortOutWord(GusPortAt(kDataWordPort), static_cast<uint16_t>(address & 0xFFFF));
  PortOut(GusPortAt(kRegisterSelectPort), kDramAddressHigh);
  PortOut(GusPortAt(kDataBytePort), static_cast<uint8_t>((address >> 16) & 0xFF));
}

void Poke(uint32_t address, uint8_t value) {
  SetDramAddress(address);
  PortOut(GusPortAt(kDramPort), value);
}

uint8_t Peek(uint32_t address) {
  SetDramAddress(address);
  return PortIn(GusPortAt(kDramPort));
}

void ResetCard() {
  WriteByte(kGusReset, 0x00);  // hold the GF1 in reset
  PortOut(GusPortAt(kMixControlPort), 0x09);
  for (int i = 0; i < 3001; ++i) GusDelay();
  WriteByte(kGusReset, 0x07);  // run, DAC and interrupts on
  for (uint8_t voice = 0; voice < 32; ++voice) {
    SelectVoice(voice);
    WriteByte(kGusVoiceControl, 0x03);
    WriteByte(kRampControl, 0x03);
    GusDelay();
    WriteByte(kGusVoiceControl, 0x03);
    WriteByte(kRampControl, 0x03);
  }
}

uint16_t ReadPitCount() {
  PortOut(kPitControl, 0x00);  // latch counter 0
  const uint8_t low = PortIn(kPitCounter0);
  const uint8_t high = PortIn(kPitCounter0);
  return static_cast<uint16_t>(low | (high << 8));
}

}  // namespace

void GusSelectVoice(uint8_t voice) {
  if (GusFound) SelectVoice(voice);
}

void GusWriteByte(uint8_t reg, uint8_t value) {
  if (GusFound) WriteByte(reg, value);
}

void GusWriteWord(uint8_t reg, uint16_t value) {
  if (GusFound) WriteWord(reg, value);
}

void GusPoke(int32_t address, uint8_t value) {
  if (GusFound) Poke(static_cast<uint32_t>(address), value);
}

uint8_t GusPeek(int32_t address) {
  if (!GusFound) return 0xFF;  // what the bus gives without a card
  return Peek(static_cast<uint32_t>(address));
}

void GusUpload(FarPtr source, int32_t address, uint16_t count) {
  if (!GusFound) return;
  const bool were_enabled = DisableInterrupts();
  // The address counts up in its low 16 bits and carries into the 8 bits
  // above; a carry out of bit 23 is lost.
  uint32_t target = static_cast<uint32_t>(address) & 0xFFFFFF;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t value = PeekByte(source.segment, static_cast<uint16_t>(source.offset + i));
    Poke(target, value);
    target = (target + 1) & 0xFFFFFF;
  }
  RestoreInterrupts(were_enabled);
}

void GusDelay() {
  PortOut(kPitControl, 0x34);  // counter 0, low then high byte, mode 2, binary
  PortOut(kPitCounter0, 0xB4);
  PortOut(kPitCounter0, 0xB4);  // reload B4B4h
  const uint16_t first = ReadPitCount();
  const auto limit = static_cast<uint16_t>(first - 6);
  while (ReadPitCount() > limit) {
  }
}

void GusReset() {
  if (GusFound) ResetCard();
}

uint16_t GusInit(uint16_t port) {
  PlayerState.GusPort = port;
  ResetCard();
  Poke(0, 0x42);
  const uint16_t found = Peek(0) == 0x42 ? 1 : 0;
  PlayerState.GusMemorySize = 0x40000;
  Poke(0x40000, 0xAA);
  if (Peek(0x40000) == 0xAA) PlayerState.GusMemorySize = 0x80000;
  Poke(0x80000, 0xAA);
  if (Peek(0x80000) == 0xAA) PlayerState.GusMemorySize = 0x100000;
  for (uint8_t voice = 0; voice < 32; ++voice) {
    SelectVoice(voice);
    WriteByte(kGusVoiceControl, 0x03);
  }
  GusFound = found;
  return found;
}

void GusSetAddress(uint8_t reg, int32_t address) {
  const auto a = static_cast<uint32_t>(address);
  GusWriteWord(reg, static_cast<uint16_t>((a >> 7) & 0xFFFF));
  GusWriteWord(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>((a << 9) & 0xFFFF));
}

void GusSetPeriod(uint16_t period) {
  // Period 0 keeps the frequency the voice has; so does a rate that was never
  // set, which would otherwise divide by zero.
  if (period == 0 || PlayerState.GusRate == 0) return;
  // A period stands for 3546836 / period sample bytes a second; the voice
  // moves (register >> 1) / 512 bytes per output frame. The register gets the
  // nearest value, rounded once: dividing by the rate first and by the period
  // after, each truncated, would leave the notes flat, each by its own amount
  // (up to 42 cents).
  // Numerator and divisor fit in 32 bits for every period and rate.
  const uint32_t divisor = uint32_t{period} * PlayerState.GusRate;
  const uint32_t step = (3546836u * 512u + divisor / 2) / divisor;
  GusWriteWord(kFrequency, static_cast<uint16_t>((2 * step) & 0xFFFF));
}

void GusSetVolume(uint16_t level) {
  uint16_t v;
  if (level == 0) {
    v = 0x0000;
  } else if (level <= 15) {
    v = static_cast<uint16_t>(0xAA00 + 0x230 * level);
  } else if (level <= 31) {
    v = static_cast<uint16_t>(0xCD00 + 0x110 * (level - 16));
  } else if (level <= 47) {
    v = static_cast<uint16_t>(0xDE00 + 0x80 * (level - 32));
  } else if (level <= 58) {
    v = static_cast<uint16_t>(0xE600 + 0x60 * (level - 48));
  } else if (level <= 64) {
    v = static_cast<uint16_t>(0xE9C0 + 0x48 * (level - 58));
  } else {
    v = 0xAA00;  // the quiet foot of the curve
  }
  GusWriteWord(kCurrentVolume, v);
}
