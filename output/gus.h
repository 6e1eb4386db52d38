// The Gravis UltraSound GF1 driver: register and DRAM access, reset and
// presence test, and the conversions to register values.
#pragma once

#include <cstdint>

#include "driver/platform.h"

// 1 when the last GusInit found a card (its DRAM byte 0 read back 42h), else
// 0. While it is 0 every operation below except GusInit and GusDelay leaves
// the card's ports alone (GusPeek gives FFh), so a player on a missing card
// stays silent. Zero at program start.
extern constinit thread_local uint16_t GusFound;

// GF1 registers that the driver's callers name (GusWriteByte, GusSetAddress),
// and the voice control values they write.
inline constexpr uint8_t kGusVoiceControl = 0x00;
inline constexpr uint8_t kGusLoopStart = 0x02;
inline constexpr uint8_t kGusEnd = 0x04;
inline constexpr uint8_t kGusCurrentAddress = 0x0A;
inline constexpr uint8_t kGusPan = 0x0C;
inline constexpr uint8_t kGusActiveVoices = 0x0E;
inline constexpr uint8_t kGusReset = 0x4C;
inline constexpr uint8_t kGusStopVoice = 0x02;
inline constexpr uint8_t kGusPlayOnce = 0x00;
inline constexpr uint8_t kGusPlayLooped = 0x08;

void GusSelectVoice(uint8_t voice);
void GusWriteByte(uint8_t reg, uint8_t value);
void GusWriteWord(uint8_t reg, uint16_t value);
void GusPoke(int32_t address, uint8_t value);
uint8_t GusPeek(int32_t address);
void GusUpload(FarPtr source, int32_t address, uint16_t count);
void GusDelay();
void GusReset();
uint16_t GusInit(uint16_t port);
void GusSetAddress(uint8_t reg, int32_t address);
void GusSetPeriod(uint16_t period);
void GusSetVolume(uint16_t level);
