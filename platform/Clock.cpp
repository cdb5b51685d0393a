// TDateTime arithmetic on the proleptic Gregorian calendar, the same on every system.
#include "platform/Clock.h"

#include "platform/Exception.h"

#include <cmath>

namespace platform {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31 relative to 1899-12-30.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochFromUnix = -25569;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        throw Exception("Invalid argument to date encode");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
        throw Exception("Invalid argument to time encode");
    const int64_t days = daysFromCivil(year, month, day) - kEpochFromUnix;
    const double time =
        static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + ms) / static_cast<double>(kMsPerDay);
    // Before 1899-12-30 the value is the negative day number minus the time of
    // day: the fraction counts forward from midnight whatever the sign.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    if (!std::isfinite(value) || value < static_cast<double>(kFirstDay) - 1.0 ||
        value > static_cast<double>(kLastDay) + 1.0)
        throw Exception("Invalid date and time value");
    // Rounding to whole milliseconds first keeps exact seconds exact (a value
    // a hair below a full second would otherwise lose it) and lets a time just
    // short of midnight carry into the date as well.
    const int64_t ms = std::llround(value * static_cast<double>(kMsPerDay));
    const int64_t dayNumber = ms / kMsPerDay;
    const int64_t timeMs = (ms < 0 ? -ms : ms) % kMsPerDay;
    if (dayNumber < kFirstDay || dayNumber > kLastDay)
        throw Exception("Invalid date and time value");

    DateTimeParts parts{};
    civilFromDays(dayNumber + kEpochFromUnix, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(timeMs / 3600000);
    parts.minute = static_cast<int>(timeMs / 60000 % 60);
    parts.second = static_cast<int>(timeMs / 1000 % 60);
    parts.millisecond = static_cast<int>(timeMs % 1000);
    return parts;
}

}  // namespace platform
