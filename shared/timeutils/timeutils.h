// Calendar arithmetic for 1970-2099 (every year divisible by 4 is a leap year there):
// broken-down times to seconds since 1970-01-01 00:00:00 and back. Used by the time
// module and by the FAT layer for file dates.
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year;  // e.g. 2024
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;   // 0..23
    uint8_t tm_min;    // 0..59
    uint8_t tm_sec;    // 0..59
    uint8_t tm_wday;   // 0 = Monday
    uint16_t tm_yday;  // 1..366: does not fit 8 bits
};

bool timeutils_is_leap_year(int year);
// Days in the month (1..12) of the year.
int timeutils_days_in_month(int year, int month);
// Day of the year, 1 for 1 January.
int timeutils_year_day(int year, int month, int date);
// Fields already in range.
int64_t timeutils_seconds_since_1970(int year, int month, int date, int hour, int minute, int second);
void timeutils_seconds_since_1970_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm);
// Fields out of range are carried into the next larger one first (floor division), so
// month 13 is January of the next year and day 0 the last day of the previous month.
int64_t timeutils_mktime_1970(int year, int month, int mday, int64_t hours, int64_t minutes, int64_t seconds);
