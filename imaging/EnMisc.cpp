// EnMisc: the imaging error raisers, locale-independent date and time text, bounding and progress.
#include "imaging/EnMisc.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Day number of 1899-12-30 counted from 0001-01-01 (proleptic Gregorian, day 0).
constexpr int64_t kDeltaDays = 693593;
// Day numbers of 0001-01-01 and 9999-12-31 relative to 1899-12-30.
constexpr int64_t kFirstDay = -kDeltaDays;
constexpr int64_t kLastDay = 2958465;

struct Stamp {
    int year, month, day, hour, minute, second;
};

// Days since 0001-01-01 (day 0) to year, month and day.
void civilFromDays(int64_t days, int& year, int& month, int& day)
{
    // Shift to an era count starting on 0000-03-01 so February comes last.
    const int64_t z = days + 306;  // 0001-01-01 is 306 days after 0000-03-01
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Splits a TDateTime the way the platform's clock does: the value is rounded to whole
// milliseconds first, so a time just short of midnight carries into the next day in
// both its date and its time; for values before 1899-12-30 the fraction still counts
// forward from midnight of the integral day.
Stamp decode(TDateTime value)
{
    if (!std::isfinite(value) || value < static_cast<double>(kFirstDay) - 1.0 ||
        value > static_cast<double>(kLastDay) + 1.0)
        throw Exception("Invalid date and time value");
    const int64_t ms = std::llround(value * static_cast<double>(kMsPerDay));
    const int64_t dayNumber = ms / kMsPerDay;  // truncated toward zero
    const int64_t timeMs = (ms < 0 ? -ms : ms) % kMsPerDay;
    if (dayNumber < kFirstDay || dayNumber > kLastDay)
        throw Exception("Invalid date and time value");

    Stamp s{};
    civilFromDays(dayNumber + kDeltaDays, s.year, s.month, s.day);
    const int64_t seconds = timeMs / 1000;
    s.hour = static_cast<int>(seconds / 3600);
    s.minute = static_cast<int>(seconds / 60 % 60);
    s.second = static_cast<int>(seconds % 60);
    return s;
}

void appendDigits(std::string& out, int value, int width)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, static_cast<size_t>(width));
}

// The tokens are matched exactly as written, lower case; anything else is copied.
std::string formatStamp(const Stamp& s, const std::string& format)
{
    std::string out;
    out.reserve(format.size() + 4);
    size_t i = 0;
    while (i < format.size()) {
        if (format.compare(i, 4, "yyyy") == 0) {
            appendDigits(out, s.year, 4);
            i += 4;
            continue;
        }
        const std::string_view pair(format.data() + i, std::min<size_t>(2, format.size() - i));
        int value = -1;
        if (pair == "mm")
            value = s.month;
        else if (pair == "dd")
            value = s.day;
        else if (pair == "hh")
            value = s.hour;
        else if (pair == "nn")
            value = s.minute;
        else if (pair == "ss")
            value = s.second;
        if (value >= 0) {
            appendDigits(out, value, 2);
            i += 2;
        } else {
            out.push_back(format[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

void RaiseTiffError(const std::string& text)
{
    throw ETiffError("ETiffError " + text);
}

void RaiseLZWCompressionNotSupported()
{
    throw EReviriduError("LZW compression not supported");
}

std::string DateToDateStr(TDateTime value, const std::string& format)
{
    return formatStamp(decode(value), format);
}

std::string TimeToTimeStr(TDateTime value, const std::string& format)
{
    return formatStamp(decode(value), format);
}

int32_t BoundInteger(int32_t value, int32_t min, int32_t max)
{
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    return value;
}

uint8_t DoProgress(const void* sender, const TReviriduProgressEvent& progressEvent,
                   int32_t current, int32_t min, int32_t max, uint8_t lastPercent)
{
    if (!progressEvent)
        return 0;
    // 64-bit arithmetic: (current - min) * 100 overflows 32 bits for large ranges.
    const int64_t range = static_cast<int64_t>(max) - min;
    int64_t quotient;
    if (range == 0)
        quotient = 100;  // an empty range is complete; never divide by zero
    else
        quotient = (static_cast<int64_t>(current) - min) * 100 / range;
    quotient = std::clamp<int64_t>(quotient, INT32_MIN, INT32_MAX);
    const auto percent = static_cast<uint8_t>(BoundInteger(static_cast<int32_t>(quotient), 0, 100));
    if (percent != lastPercent)
        progressEvent(sender, percent);
    return percent;
}
