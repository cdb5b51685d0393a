// Tests of TDateTime encoding and decoding and of the local and monotonic clocks.
#include "platform/Clock.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <thread>

namespace platform {

// For the assertions: found by argument-dependent lookup, so they live beside the type.
bool operator==(const DateTimeParts& a, const DateTimeParts& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.millisecond == b.millisecond;
}

std::ostream& operator<<(std::ostream& out, const DateTimeParts& p)
{
    return out << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.minute << ':' << p.second << '.'
               << p.millisecond;
}

}  // namespace platform

namespace {

using platform::DateTimeParts;
using platform::DecodeDateTime;
using platform::EncodeDateTime;

constexpr double kMsPerDay = 86400000.0;

TEST(Clock, KnownValues)
{
    const struct {
        DateTimeParts parts;
        double value;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1900, 3, 1, 0, 0, 0, 0}, 61.0},  // 1900 is no leap year
        {{2000, 1, 1, 0, 0, 0, 0}, 36526.0},
        {{2000, 3, 1, 0, 0, 0, 0}, 36586.0},  // 2000 is one
        {{2024, 3, 15, 14, 5, 9, 0}, 45366.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0},
        {{1899, 12, 30, 6, 0, 0, 0}, 0.25},
        // Before the epoch the fraction still counts forward from midnight.
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1899, 12, 29, 0, 0, 0, 0}, -1.0},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
        {{9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + (kMsPerDay - 1) / kMsPerDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.parts);
        const auto& p = c.parts;
        EXPECT_DOUBLE_EQ(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond), c.value);
        EXPECT_EQ(DecodeDateTime(c.value), p);
    }
}

// Every day of the range with a time that changes from day to day, and every
// second of a day on both sides of the epoch, come back exactly.
TEST(Clock, EncodeDecodeRoundTrips)
{
    int dayIndex = 0;
    for (int year = 1; year <= 9999; year += (year < 1890 || year > 2110) ? 7 : 1) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                const double probe = EncodeDateTime(year, month, 1, 0, 0, 0) + (day - 1);
                if (DecodeDateTime(probe).month != month)
                    break;
                ++dayIndex;
                const DateTimeParts p{
                    year, month, day, dayIndex % 24, dayIndex * 7 % 60, dayIndex * 13 % 60, dayIndex * 37 % 1000};
                const DateTimeParts back =
                    DecodeDateTime(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond));
                ASSERT_EQ(back, p);
            }
        }
    }
    for (const int day : {29, 30}) {
        for (int second = 0; second < 86400; ++second) {
            const DateTimeParts p{1899, 12, day, second / 3600, second / 60 % 60, second % 60, 0};
            ASSERT_EQ(DecodeDateTime(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second)), p);
        }
    }
}

TEST(Clock, DecodeRoundsToMilliseconds)
{
    const double day = 36955.0;  // 2001-03-05
    const struct {
        double value;
        DateTimeParts expected;
    } cases[] = {
        {day + 10 * 3600000.0 / kMsPerDay - 1e-11, {2001, 3, 5, 10, 0, 0, 0}},
        {day + (kMsPerDay - 0.4) / kMsPerDay, {2001, 3, 6, 0, 0, 0, 0}},  // carries into the date
        {day + (kMsPerDay - 0.6) / kMsPerDay, {2001, 3, 5, 23, 59, 59, 999}},
        {day + (kMsPerDay - 1.0) / kMsPerDay, {2001, 3, 5, 23, 59, 59, 999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.expected);
        EXPECT_EQ(DecodeDateTime(c.value), c.expected);
    }
}

TEST(Clock, InvalidFieldsAndValuesRaise)
{
    const DateTimeParts invalid[] = {
        {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}, {2001, 0, 1, 0, 0, 0, 0},    {2001, 13, 1, 0, 0, 0, 0},
        {2001, 1, 0, 0, 0, 0, 0},  {2001, 4, 31, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},   {2001, 1, 1, 24, 0, 0, 0},
        {2001, 1, 1, 0, 60, 0, 0}, {2001, 1, 1, 0, 0, 60, 0}, {2001, 1, 1, 0, 0, 0, 1000}, {2001, 1, 1, -1, 0, 0, 0},
    };
    for (const auto& p : invalid) {
        SCOPED_TRACE(::testing::Message() << p);
        EXPECT_THROW(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond), Exception);
    }
    EXPECT_NO_THROW(EncodeDateTime(2000, 2, 29, 0, 0, 0));
    for (const double value :
         {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -693594.0}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(DecodeDateTime(value), Exception);
    }
}

TDateTime localOf(time_t t)
{
    tm local{};
    localtime_r(&t, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}

// The whole seconds of the real-time clock read exactly: time() reads a coarse
// clock that can still show the last second a few milliseconds into the next.
time_t wholeSecondsNow()
{
    using namespace std::chrono;
    return system_clock::to_time_t(floor<seconds>(system_clock::now()));
}

TEST(Clock, NowIsTheLocalTime)
{
    const time_t before = wholeSecondsNow();
    const TDateTime now = platform::Now();
    const time_t after = wholeSecondsNow();
    EXPECT_GE(now, localOf(before));
    EXPECT_LT(now, localOf(after) + 1.0 / 86400.0);
}

TEST(Clock, MonotonicMsAdvances)
{
    const int64_t first = platform::MonotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t second = platform::MonotonicMs();
    EXPECT_GE(second - first, 19);
}

TEST(Clock, RealTimeMsIsTheTimeFilesAreStampedWith)
{
    const int64_t before = static_cast<int64_t>(time(nullptr)) * 1000;
    const int64_t now = platform::RealTimeMs();
    // time() may read a coarse clock a tick behind; a second of slack covers it.
    const int64_t after = static_cast<int64_t>(time(nullptr)) * 1000 + 2000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
}

}  // namespace
