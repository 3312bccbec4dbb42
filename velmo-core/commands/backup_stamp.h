// The time stamp in a backup folder's name: "YYYY-MM-DD-HHMM" in UTC, computed from the
// clock's seconds since 1970 in the proleptic Gregorian calendar; no local time zone.
#pragma once

#include <chrono>
#include <string>

namespace velmo {

std::string backup_stamp(std::chrono::system_clock::time_point when);

}  // namespace velmo
