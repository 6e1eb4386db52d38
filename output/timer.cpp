#include "output/timer.h"

#include "driver/platform.h"

namespace {

constexpr uint32_t kPitInputHz = 1193182;
constexpr uint16_t kPitCounter0Port = 0x40;
constexpr uint16_t kPitControlPort = 0x43;

}  // namespace

void SetTimerRate(uint16_t rate_hz) {
  // Counter 0 keeps its mode and access; only the divisor changes. Rates below
  // 19 Hz need more than 16 bits, of which the low 16 reach the counter. A
  // rate of 0 asks for no count at all: the counter's slowest, divisor 0.
  const uint32_t divisor = rate_hz == 0 ? 0 : kPitInputHz / rate_hz;
  PortOut(kPitCounter0Port, static_cast<uint8_t>(divisor & 0xFF));
  PortOut(kPitCounter0Port, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  PortOut(kPitControlPort, 0x00);
}

void ResetTimerRate() {
  // Divisor 0 counts as 65536: the PC's standard 18.2 Hz.
  PortOut(kPitCounter0Port, 0x00);
  PortOut(kPitCounter0Port, 0x00);
  PortOut(kPitControlPort, 0x00);
}

uint16_t BcdToBin(uint16_t bcd) {
  const uint16_t byte = bcd & 0xFF;
  return static_cast<uint16_t>((byte >> 4) * 10 + (byte & 0x0F));
}

void ResyncClock() {
  // The time is read before the date, and the date is set before the time.
  // Neither the clock's carry flag nor DOS's answer is looked at.
  RtcTime time{};
  BiosReadRtcTime(time);
  const uint8_t hours = static_cast<uint8_t>(BcdToBin(time.hours));
  const uint8_t minutes = static_cast<uint8_t>(BcdToBin(time.minutes));
  const uint8_t seconds = static_cast<uint8_t>(BcdToBin(time.seconds));

  RtcDate date{};
  BiosReadRtcDate(date);
  const uint16_t year = static_cast<uint16_t>(BcdToBin(date.century) * 100 + BcdToBin(date.year));
  const uint8_t month = static_cast<uint8_t>(BcdToBin(date.month));
  const uint8_t day = static_cast<uint8_t>(BcdToBin(date.day));

  DosSetDate(year, month, day);
  DosSetTime(hours, minutes, seconds, 0);
}
