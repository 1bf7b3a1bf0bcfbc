// Calendar arithmetic; see timeutils.h for the range it is valid for.
#include "shared/timeutils/timeutils.h"

namespace {

// Month lengths counted from March, so that the leap day comes last.
constexpr uint8_t days_since_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
// Days before each month from 1 January in a common year (the last entry is the year).
constexpr uint16_t days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Floor division and its remainder for a positive divisor.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

bool timeutils_is_leap_year(int year) { return year % 4 == 0; }

int timeutils_days_in_month(int year, int month) {
    int days = days_before_month[month] - days_before_month[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        days++;
    }
    return days;
}

int timeutils_year_day(int year, int month, int date) {
    int yday = days_before_month[month - 1] + date;
    if (month >= 3 && timeutils_is_leap_year(year)) {
        yday++;
    }
    return yday;
}

int64_t timeutils_seconds_since_1970(int year, int month, int date, int hour, int minute, int second) {
    int64_t days = (int64_t)year * 365 + ((year - 1969) >> 2) + timeutils_year_day(year, month, date) - 719051;
    return days * 86400 + (int64_t)hour * 3600 + minute * 60 + second;
}

void timeutils_seconds_since_1970_to_struct_time(int64_t seconds, timeutils_struct_time_t *tm) {
    int64_t d = floor_div(seconds, 86400);
    int64_t rem = seconds - d * 86400;
    tm->tm_hour = (uint8_t)(rem / 3600);
    tm->tm_min = (uint8_t)(rem / 60 % 60);
    tm->tm_sec = (uint8_t)(rem % 60);
    tm->tm_wday = (uint8_t)floor_mod(d + 3, 7);  // 1970-01-01 was a Thursday

    int64_t a = d + 671;  // days since 1968-03-01, the start of a four-year cycle
    int64_t c = floor_mod(a, 1461);
    int64_t y = c / 365;
    if (y > 3) {
        y = 3;  // the cycle's last day is the leap day
    }
    int year = (int)(1968 + 4 * floor_div(a, 1461) + y);
    int r = (int)(c - 365 * y);
    int m = 0;
    while (r >= days_since_march[m]) {
        r -= days_since_march[m];
        m++;
    }
    int month = m + 3;
    if (month > 12) {
        month -= 12;
        year++;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(r + 1);
    tm->tm_yday = (uint16_t)timeutils_year_day(year, month, r + 1);
}

int64_t timeutils_mktime_1970(int year, int month, int mday, int64_t hours, int64_t minutes, int64_t seconds) {
    minutes += floor_div(seconds, 60);
    seconds = floor_mod(seconds, 60);
    hours += floor_div(minutes, 60);
    minutes = floor_mod(minutes, 60);
    int64_t days = (int64_t)mday + floor_div(hours, 24);
    hours = floor_mod(hours, 24);
    int64_t mon0 = (int64_t)month - 1;
    int64_t y = year + floor_div(mon0, 12);
    month = (int)floor_mod(mon0, 12) + 1;
    // Whole four-year cycles first, so that far-off day counts do not loop long.
    if (days > 1461 || days < -1461) {
        int64_t cycles = floor_div(days - 1, 1461);
        y += 4 * cycles;
        days -= 1461 * cycles;
    }
    while (days < 1) {
        if (--month < 1) {
            month = 12;
            y--;
        }
        days += timeutils_days_in_month((int)y, month);
    }
    for (int dim; days > (dim = timeutils_days_in_month((int)y, month));) {
        days -= dim;
        if (++month > 12) {
            month = 1;
            y++;
        }
    }
    return timeutils_seconds_since_1970((int)y, month, (int)days, (int)hours, (int)minutes, (int)seconds);
}
