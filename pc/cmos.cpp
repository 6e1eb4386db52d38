/*
 * Turns a start date plus elapsed virtual time into calendar fields. The constructor folds the
 * start into one count of seconds; Now adds the clock's whole seconds and splits the sum again.
 * DaysFromCivil and CivilFromDays are inverses and must keep the same day offset and March-based
 * year.
 */
#include "pc/cmos.h"

namespace pc {

// Gregorian calendar arithmetic over 400-year eras.
int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t year_of_era = y - era * 400;
  // Months count from March as 0, so a leap day comes last in its year and needs no case here. 14
  // June gives (153 * 3 + 2) / 5 + 13 = 105.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  // Leap days come out before the division, or the last day of a leap year would spill into the
  // next: day 1460 gives 1459 / 365 = 3, not 4.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

uint8_t ToBcd(int value) {
  value %= 100;
  return static_cast<uint8_t>((value / 10) << 4 | (value % 10));
}

Cmos::Cmos(const Clock& clock, const std::tm& start) : clock_(clock) {
  start_seconds_ = DaysFromCivil(start.tm_year + 1900, start.tm_mon + 1, start.tm_mday) * 86400 +
                   int64_t{start.tm_hour} * 3600 + start.tm_min * 60 + start.tm_sec;
}

CivilTime Cmos::Now() const {
  int64_t seconds =
      start_seconds_ + static_cast<int64_t>(clock_.now_subticks() / kSubticksPerSecond);
  // Rounds down, not toward zero, so that in_day stays within 0..86399 before 1970 too: -1 second
  // is day -1, second 86399.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t in_day = seconds - days * 86400;
  CivilTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hours = static_cast<int>(in_day / 3600);
  t.minutes = static_cast<int>(in_day / 60 % 60);
  t.seconds = static_cast<int>(in_day % 60);
  return t;
}

std::tm ReproducibleRtcStart() {
  std::tm start{};
  start.tm_year = 1995 - 1900;
  start.tm_mon = 6 - 1;
  start.tm_mday = 14;
  start.tm_hour = 20;
  start.tm_min = 15;
  return start;
}

}  // namespace pc
