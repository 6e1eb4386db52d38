// The BIOS of the simulated PC: its timer tick on INT 08h, the video mode
// set (INT 10h), the wait (INT 15h, AH = 86h) and the real-time clock reads
// (INT 1Ah).
#include "pc/bios_data.h"
#include "pc/cmos.h"
#include "pc/costs.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {

void BiosInt08() {
  if (Machine* m = Machine::Current()) m->BiosTimerTick();
}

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

InterruptHandler Machine::BiosTimerHandler() {
  return &BiosInt08;
}

void Machine::BiosTimerTick() {
  uint32_t ticks = dos_clock_->ticks() + 1;
  if (ticks >= kBiosTicksPerDay) {
    ticks = 0;
    memory_[kBiosMidnightFlagAddress] = 1;
  }
  dos_clock_->set_ticks(ticks);
  Advance(cost::kBiosTimerWork);
  PortOut(0x20, 0x20);
}

void Machine::InitBiosData() {
  // As the BIOS leaves it after power-on: mode 03h with the cursor home, the
  // key buffer empty, NumLock on.
  using namespace bios_data;
  SetVideoBiosData(0x03);
  BiosData bda(memory_.get());
  bda.set_word(kBufferStart, kBufferFirstSlot);
  bda.set_word(kBufferEnd, kBufferFirstSlot + 32);
  bda.set_word(kBufferHead, kBufferFirstSlot);
  bda.set_word(kBufferTail, kBufferFirstSlot);
  bda.byte(kShiftFlags) = 0x20;
}

uint32_t Machine::bios_tick_count() const {
  return dos_clock_->ticks();
}

void Machine::SetVideoMode(uint8_t mode) {
  Subticks start = now_;
  uint64_t stores = display_accesses_ - stores_since_mode_set_;
  stores_since_mode_set_ = display_accesses_;
  if (!vga_.SetMode(mode)) {
    timeline_.Log(start, timeline::ModeRefused{mode}, now_);
    return;
  }
  SetVideoBiosData(mode & 0x7F);
  BiosSetCursor(0, 0);
  Advance(cost::kModeSetOverhead + display_cost_ * cost::kModeSetClearStores);
  timeline_.Log(start, timeline::ModeSet{static_cast<uint8_t>(mode & 0x7F), stores}, now_);
}

bool Machine::BiosWait(uint32_t microseconds) {
  // Timed by the RTC's 1024 Hz periodic interrupt: whole steps of 976.5625 us.
  uint64_t steps = (uint64_t{microseconds} * 64 + 62499) / 62500;
  Subticks start = now_;
  Subticks length = steps * kSubticksPerSecond / 1024;
  WaitUntil(start + length);
  timeline_.Log(start, timeline::Wait{microseconds, RoundedMicroseconds(now_ - start)}, now_);
  return false;
}

bool Machine::ReadRtcTime(RtcTime& time) {
  CivilTime t = cmos_->Now();
  time.hours = ToBcd(t.hours);
  time.minutes = ToBcd(t.minutes);
  time.seconds = ToBcd(t.seconds);
  return false;
}

bool Machine::ReadRtcDate(RtcDate& date) {
  CivilTime t = cmos_->Now();
  date.century = ToBcd(t.year / 100);
  date.year = ToBcd(t.year % 100);
  date.month = ToBcd(t.month);
  date.day = ToBcd(t.day);
  return false;
}

}  // namespace pc
