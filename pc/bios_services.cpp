// The BIOS of the simulated PC: its timer tick on INT 08h, the video mode
// set (INT 10h), the wait (INT 15h, AH = 86h) and the real-time clock reads
// (INT 1Ah).
#include <cstdio>
#include <string>

#include "pc/cmos.h"
#include "pc/costs.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {

void BiosInt08() {
  if (Machine* m = Machine::Current()) m->BiosTimerTick();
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

uint32_t Machine::bios_tick_count() const {
  return dos_clock_->ticks();
}

void Machine::SetVideoMode(uint8_t mode) {
  Subticks start = now_;
  uint64_t stores = display_accesses_ - stores_since_mode_set_;
  stores_since_mode_set_ = display_accesses_;
  bool known = vga_.SetMode(mode);
  char text[96];
  if (known) {
    std::snprintf(text, sizeof text,
                  "mode %02Xh set (%llu display accesses since the last mode set)", mode & 0x7F,
                  static_cast<unsigned long long>(stores));
  } else {
    std::snprintf(text, sizeof text, "mode %02Xh refused (not supported)", mode);
  }
  if (known) Advance(cost::kModeSetOverhead + display_cost_ * cost::kModeSetClearStores);
  timeline_.Log(start, text, now_);
}

bool Machine::BiosWait(uint32_t microseconds) {
  // Timed by the RTC's 1024 Hz periodic interrupt: whole steps of 976.5625 us.
  uint64_t steps = (uint64_t{microseconds} * 64 + 62499) / 62500;
  Subticks start = now_;
  Subticks length = steps * kSubticksPerSecond / 1024;
  WaitUntil(start + length);
  char text[96];
  std::snprintf(text, sizeof text, "wait %.3f ms (%.3f ms)", microseconds / 1000.0,
                double(now_ - start) * 1000.0 / double(kSubticksPerSecond));
  std::string line = text;
  if (microseconds % 1000 == 0) {
    std::snprintf(text, sizeof text, "wait %u ms (%.3f ms)", microseconds / 1000,
                  double(now_ - start) * 1000.0 / double(kSubticksPerSecond));
    line = text;
  }
  timeline_.Log(start, line, now_);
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
