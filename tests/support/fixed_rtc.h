// The one fixed start of the real-time clock that tests run the machine
// with, so that every run is the same: as a machine configuration takes it
// and as poemshow's --rtc takes it.
#pragma once

#include <cstdio>
#include <ctime>

#include "pc/cmos.h"

namespace test {

// A date and time as std::tm keeps them (tm_year since 1900, tm_mon 0..11).
inline std::tm CivilTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

inline constexpr const char* kFixedRtc = pc::kReproducibleRtcText;

inline std::tm FixedRtcStart() {
  return pc::ReproducibleRtcStart();
}

}  // namespace test
