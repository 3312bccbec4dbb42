/*
 * Turns a clock time into the fixed-width UTC text that names a backup folder, splitting it into
 * whole days, which become a date, and the seconds left over, which become hour and minute.
 */
#include "commands/backup_stamp.h"

#include <cstdint>
#include <cstdio>

namespace velmo {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a civil date (the well-known era-based algorithm).
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so a leap day falls at the end of its counted year. Day 0
  // gives month_index 10, which is January, and the year moves from 1969 to 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t month_index = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  return {month <= 2 ? year + 1 : year, month, day};
}

}  // namespace

std::string backup_stamp(std::chrono::system_clock::time_point when) {
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds toward zero, so -60 gives day 0, rest -60; this makes it day -1, rest 86340,
  // or 23:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u-%02lld%02lld", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60));
  return text;
}

}  // namespace velmo
