// CMOS real-time clock: a calendar clock started at power-on from the host's
// local time (or a fixed start for reproducible runs) that advances with the
// machine's virtual time. Read through BIOS INT 1Ah in packed BCD.
#pragma once

#include <cstdint>
#include <ctime>

#include "pc/device.h"

namespace pc {

struct CivilTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
int DaysInMonth(int year, int month);
uint8_t ToBcd(int value);  // 0..99

// A fixed start of the clock for runs that must come out the same every
// time (the tools' renders, the tests, the benchmarks), as --rtc takes it.
inline constexpr const char* kReproducibleRtcText = "1995-06-14 20:15:00";
std::tm ReproducibleRtcStart();

class Cmos {
 public:
  // `start` fields as in std::tm (tm_year since 1900, tm_mon 0..11).
  Cmos(const Clock& clock, const std::tm& start);
  CivilTime Now() const;

 private:
  const Clock& clock_;
  int64_t start_seconds_;  // since 1970-01-01 00:00:00 on the clock's own calendar
};

}  // namespace pc
