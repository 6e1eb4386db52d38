#include "pc/bios.h"

#include "pc/bios_data.h"
#include "pc/cmos.h"
#include "pc/core.h"
#include "pc/costs.h"

namespace pc {

namespace {

// A length of virtual time in whole microseconds, to the nearest (a tie to
// the even one).
uint64_t RoundedMicroseconds(Subticks length) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide scaled = Wide{length} * 1000000;
  uint64_t us = static_cast<uint64_t>(scaled / kSubticksPerSecond);
  const Wide twice_rest = 2 * (scaled % kSubticksPerSecond);
  if (twice_rest > kSubticksPerSecond || (twice_rest == kSubticksPerSecond && (us & 1) != 0)) {
    ++us;
  }
  return us;
}

}  // namespace

Bios::Bios(Core& core) : core_(core), memory_(core.memory()) {
  using namespace bios_data;
  SetVideoData(0x03);
  BiosData bda(memory_);
  bda.set_word(kBufferStart, kBufferFirstSlot);
  bda.set_word(kBufferEnd, kBufferFirstSlot + 32);
  bda.set_word(kBufferHead, kBufferFirstSlot);
  bda.set_word(kBufferTail, kBufferFirstSlot);
  bda.byte(kShiftFlags) = 0x20;
}

void Bios::TimerTick() {
  BiosData bda(memory_);
  uint32_t ticks = bda.dword(bios_data::kTickCount) + 1;
  if (ticks >= bios_data::kTicksPerDay) {
    ticks = 0;
    bda.byte(bios_data::kMidnightFlag) = 1;
  }
  bda.set_dword(bios_data::kTickCount, ticks);
  core_.Advance(cost::kBiosTimerWork);
  core_.PortOut(0x20, 0x20);
}

uint32_t Bios::tick_count() const {
  return BiosData(memory_).dword(bios_data::kTickCount);
}

void Bios::SetVideoMode(uint8_t mode) {
  const Subticks start = core_.now_subticks();
  const uint64_t stores = core_.display_accesses() - stores_since_mode_set_;
  stores_since_mode_set_ = core_.display_accesses();
  if (!core_.vga().SetMode(mode)) {
    core_.timeline().Log(start, timeline::ModeRefused{mode}, core_.now_subticks());
    return;
  }
  SetVideoData(mode & 0x7F);
  SetCursor(0, 0);
  core_.Advance(cost::kModeSetOverhead + core_.display_cost() * cost::kModeSetClearStores);
  core_.timeline().Log(start, timeline::ModeSet{static_cast<uint8_t>(mode & 0x7F), stores},
                       core_.now_subticks());
}

bool Bios::Wait(uint32_t microseconds) {
  // Timed by the RTC's 1024 Hz periodic interrupt: whole steps of 976.5625 us.
  uint64_t steps = (uint64_t{microseconds} * 64 + 62499) / 62500;
  const Subticks start = core_.now_subticks();
  Subticks length = steps * kSubticksPerSecond / 1024;
  core_.WaitUntil(start + length);
  const Subticks end = core_.now_subticks();
  core_.timeline().Log(start, timeline::Wait{microseconds, RoundedMicroseconds(end - start)}, end);
  return false;
}

bool Bios::ReadRtcTime(RtcTime& time) {
  CivilTime t = core_.cmos().Now();
  time.hours = ToBcd(t.hours);
  time.minutes = ToBcd(t.minutes);
  time.seconds = ToBcd(t.seconds);
  return false;
}

bool Bios::ReadRtcDate(RtcDate& date) {
  CivilTime t = core_.cmos().Now();
  date.century = ToBcd(t.year / 100);
  date.year = ToBcd(t.year % 100);
  date.month = ToBcd(t.month);
  date.day = ToBcd(t.day);
  return false;
}

}  // namespace pc
