// Tests of EnMisc: error classes and raisers, date and time text, BoundInteger, DoProgress.
#include "imaging/EnMisc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <type_traits>
#include <vector>

namespace {

// The two error classes are siblings under Exception: a handler for one must not catch the other,
// while a handler for the base catches both.
static_assert(std::is_base_of_v<Exception, EReviriduError>);
static_assert(std::is_base_of_v<Exception, ETiffError>);
static_assert(!std::is_base_of_v<EReviriduError, ETiffError>);
static_assert(!std::is_base_of_v<ETiffError, EReviriduError>);

// Which handler of a chain (EReviriduError, ETiffError, Exception) catches what fn throws.
template <typename Fn>
std::string caughtBy(Fn fn, std::string* message = nullptr)
{
    // The base class comes last, since an earlier Exception handler would take both derived
    // errors. What is not derived from Exception leaves the function, and message stays unchanged
    // when nothing is thrown.
    try {
        fn();
    } catch (const EReviriduError& e) {
        if (message)
            *message = e.what();
        return "EReviriduError";
    } catch (const ETiffError& e) {
        if (message)
            *message = e.what();
        return "ETiffError";
    } catch (const Exception& e) {
        if (message)
            *message = e.what();
        return "Exception";
    }
    return "nothing";
}

// The text follows the prefix and one blank exactly as given: an empty text leaves the blank at
// the end, and leading or double blanks are kept.
TEST(EnMiscErrors, RaiseTiffErrorPrefixesTheClassName)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"TIFFOpen", "ETiffError TIFFOpen"},
        {"", "ETiffError "},
        {"TIFFGetField: Tag = 256", "ETiffError TIFFGetField: Tag = 256"},
        {"  two  blanks ", "ETiffError   two  blanks "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message;
        EXPECT_EQ(caughtBy([&] { RaiseTiffError(c.text); }, &message), "ETiffError");
        EXPECT_EQ(message, c.message);
    }
}

TEST(EnMiscErrors, LzwRaisesReviriduError)
{
    std::string message;
    EXPECT_EQ(caughtBy([] { RaiseLZWCompressionNotSupported(); }, &message), "EReviriduError");
    EXPECT_EQ(message, "LZW compression not supported");
}

// The inner handler is for the wrong class, so the error has to pass it and reach the outer
// Exception handler.
TEST(EnMiscErrors, ReviriduHandlerDoesNotCatchTiffError)
{
    bool reviridu = false;
    bool base = false;
    try {
        try {
            RaiseTiffError("x");
        } catch (const EReviriduError&) {
            reviridu = true;
        }
    } catch (const Exception& e) {
        base = true;
        EXPECT_STREQ(e.what(), "ETiffError x");
    }
    EXPECT_FALSE(reviridu);
    EXPECT_TRUE(base);

    // And the other way round: a TIFF handler lets an imaging error pass.
    bool tiff = false;
    base = false;
    try {
        try {
            RaiseLZWCompressionNotSupported();
        } catch (const ETiffError&) {
            tiff = true;
        }
    } catch (const Exception&) {
        base = true;
    }
    EXPECT_FALSE(tiff);
    EXPECT_TRUE(base);
}

// The order of the two limits matters only when min is above max: 7 in 10..3 is first raised to 10
// and then cut to 3, so max wins for such a range whatever the value.
TEST(EnMiscBoundInteger, LowerBoundFirst)
{
    const struct {
        int32_t value, min, max, expected;
    } cases[] = {
        {5000, 1, 4096, 4096}, {0, 1, 4096, 1}, {1, 1, 4096, 1}, {4096, 1, 4096, 4096},  {17, 1, 4096, 17},
        {7, 10, 3, 3},         {-5, 10, 3, 3},  {20, 10, 3, 3},  {INT32_MIN, 0, 100, 0}, {INT32_MAX, 0, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max);
        EXPECT_EQ(BoundInteger(c.value, c.min, c.max), c.expected);
    }
}

// An empty event gives 0, not the last percentage of 255 passed in. The second call has an empty
// range, so computing the percentage before testing the event would divide by zero.
TEST(EnMiscDoProgress, WithoutEventReturnsZeroAndDividesNothing)
{
    const TReviriduProgressEvent none;
    EXPECT_EQ(DoProgress(nullptr, none, 50, 0, 100, 255), 0);
    EXPECT_EQ(DoProgress(nullptr, none, 5, 7, 7, 255), 0);  // Max == Min
}

// 255 as the last value can never equal a percentage, so it forces a report. The percentage is
// cut, not rounded: 2 of 3 gives 200 / 3 = 66, and 199 in 100..300 gives 9900 / 200 = 49. For the
// full 32-bit range even current - min needs more than 32 bits.
TEST(EnMiscDoProgress, PercentageAndReporting)
{
    const struct {
        int32_t current, min, max;
        uint8_t last;
        uint8_t expected;
        bool reported;
    } cases[] = {
        {0, 0, 100, 255, 0, true},  // the first call always reports
        {0, 0, 100, 0, 0, false},   // unchanged: not reported
        {50, 0, 100, 0, 50, true},
        {2, 0, 3, 0, 66, true},          // truncated, not rounded
        {199, 100, 300, 255, 49, true},  // relative to Min
        {300, 100, 300, 99, 100, true},
        {400, 100, 300, 255, 100, true},  // above Max: bounded
        {-5, 0, 10, 255, 0, true},        // below Min: bounded
        {-5, 0, 10, 0, 0, false},
        // (current - min) * 100 does not fit 32 bits
        {INT32_MAX, INT32_MIN, INT32_MAX, 255, 100, true},
        {0, INT32_MIN, INT32_MAX, 255, 50, true},
        {1000000000, 0, 2000000000, 255, 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " in " << c.min << ".." << c.max << " last " << int(c.last));
        std::vector<std::pair<const void*, int>> calls;
        const TReviriduProgressEvent event = [&](const void* sender, uint8_t percent) {
            calls.emplace_back(sender, percent);
        };
        // Only its address matters: the event must receive the same pointer that was passed to
        // DoProgress.
        int sender = 0;
        EXPECT_EQ(DoProgress(&sender, event, c.current, c.min, c.max, c.last), c.expected);
        if (c.reported) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].first, &sender);
            EXPECT_EQ(calls[0].second, c.expected);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

// Feeding each result back as last is what suppresses repeats: rows 0 to 9 give 0, and row 10
// gives 1000 / 999 = 1. A row adds about a tenth of a percent, so no value is skipped and 0 to 100
// make 101 reports.
TEST(EnMiscDoProgress, LoopReportsEachPercentOnce)
{
    std::vector<int> reported;
    const TReviriduProgressEvent event = [&](const void*, uint8_t p) { reported.push_back(p); };
    uint8_t last = 255;
    for (int row = 0; row < 1000; ++row)
        last = DoProgress(nullptr, event, row, 0, 999, last);
    ASSERT_EQ(reported.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(reported[i], i);
}

// An empty range counts as finished: the result is 100, reported once because it differs from 255.
TEST(EnMiscDoProgress, EmptyRangeWithEventDoesNotCrash)
{
    int calls = 0;
    const TReviriduProgressEvent event = [&](const void*, uint8_t) { ++calls; };
    EXPECT_EQ(DoProgress(nullptr, event, 3, 3, 3, 255), 100);
    EXPECT_EQ(calls, 1);
}

constexpr double kMsPerDay = 86400000.0;

// Builds a day number whose fraction is the time of day: 14:07:09 is 50829 seconds, and 50829 /
// 86400 is about 0.588. It adds the time forward, so it suits days from 0 on; the negative values
// in the table are written out directly.
double at(double day, int hour, int minute, int second, int ms = 0)
{
    return day + ((hour * 60.0 + minute) * 60.0 + second) / 86400.0 + ms / kMsPerDay;
}

// One value with the text expected from both functions, so that a date and a time split
// differently from the same number show up. The days include 1900 and 2100, which have no 29
// February, and 1600 and 2000, which do.
struct DateCase {
    double value;
    const char* date;  // "yyyy:mm:dd"
    const char* time;  // "hh:nn:ss"
};

// Day numbers counted from 1899-12-30 independently of the code under test.
const DateCase kDateCases[] = {
    {at(36955, 14, 7, 9), "2001:03:05", "14:07:09"},
    {at(45322, 14, 5, 9), "2024:01:31", "14:05:09"},
    {0.0, "1899:12:30", "00:00:00"},
    {1.0, "1899:12:31", "00:00:00"},
    {25569.5, "1970:01:01", "12:00:00"},
    {60.0, "1900:02:28", "00:00:00"},
    {61.0, "1900:03:01", "00:00:00"},
    {36585.0, "2000:02:29", "00:00:00"},
    {73109.0, "2100:02:28", "00:00:00"},
    {73110.0, "2100:03:01", "00:00:00"},
    {-109512.0, "1600:02:29", "00:00:00"},
    {-693593.0, "0001:01:01", "00:00:00"},
    {at(2958465, 23, 59, 59), "9999:12:31", "23:59:59"},
    // Before 1899-12-30 the fraction still counts forward from midnight.
    {-1.25, "1899:12:29", "06:00:00"},
    {-0.25, "1899:12:30", "06:00:00"},
    // Rounded to whole milliseconds before splitting: date and time stay consistent.
    {36955.0 + (kMsPerDay - 0.4) / kMsPerDay, "2001:03:06", "00:00:00"},
    {at(36955, 23, 59, 59, 999), "2001:03:05", "23:59:59"},
    {at(36955, 10, 0, 0) - 0.4 / kMsPerDay, "2001:03:05", "10:00:00"},
};

TEST(EnMiscDateTime, DateAndTimeOfKnownDays)
{
    // Both functions get the same value. Just under midnight they must roll over together: 0.4 ms
    // before the end of 5 March rounds to 00:00:00 on 6 March, while 999 ms past 23:59:59 stays on
    // the old day.
    for (const auto& c : kDateCases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(DateToDateStr(c.value, "yyyy:mm:dd"), c.date);
        EXPECT_EQ(TimeToTimeStr(c.value, "hh:nn:ss"), c.time);
    }
}

// Tokens are matched from left to right and leftover characters are copied: "hhh" is hh and then a
// plain h. mm is the month even right after hh, so "hh:mm" gives 14:03, and only nn gives minutes.
// Both functions accept the whole token set.
TEST(EnMiscDateTime, PatternTokensAndCopiedCharacters)
{
    const double value = at(36955, 14, 7, 9);  // 2001-03-05 14:07:09
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"yyyy:mm:dd", "2001:03:05"},
        {"dd.mm.yyyy", "05.03.2001"},
        {"yyyymmdd", "20010305"},
        {"hh:nn:ss", "14:07:09"},
        {"hhnnss", "140709"},
        {"", ""},
        {"d/m/yy y", "d/m/yy y"},  // no complete token: copied unchanged
        {"hhh", "14h"},
        {"yyyyy", "2001y"},
        {"YYYY HH", "YYYY HH"},  // tokens are lower case
        {"mm after hh: hh:mm", "03 after 14: 14:03"},
        {"yyyy:mm:dd hh:nn:ss", "2001:03:05 14:07:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(DateToDateStr(value, c.format), c.expected);
        EXPECT_EQ(TimeToTimeStr(value, c.format), c.expected);
    }
}

// A locale whose numbers group thousands and whose digits would show any use of it.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // A group size of one digit, so 2001 printed through a stream with this locale would read
    // 2.0.0.1.
    std::string do_grouping() const override { return "\1"; }
    char do_decimal_point() const override { return ','; }
};

TEST(EnMiscDateTime, IndependentOfTheGlobalLocale)
{
    // The locale takes ownership of the facet and deletes it with its last copy.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    const double value = at(36955, 14, 7, 9);
    const std::string date = DateToDateStr(value, "yyyy:mm:dd");
    const std::string time = TimeToTimeStr(value, "hh:nn:ss");
    // Restored before the checks, so that neither their output nor later tests run under the
    // grouping locale.
    std::locale::global(saved);
    EXPECT_EQ(date, "2001:03:05");
    EXPECT_EQ(time, "14:07:09");
}

// The last two values lie one day outside the accepted range, after 9999-12-31 and before
// 0001-01-01. NaN needs care because it compares false with both limits, and 1e300 fits no integer
// type. TimeToTimeStr must raise as well, although the hour alone does not need the date.
TEST(EnMiscDateTime, UnrepresentableValuesRaise)
{
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -693594.0}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(DateToDateStr(value, "yyyy"), Exception);
        EXPECT_THROW(TimeToTimeStr(value, "hh"), Exception);
    }
}

}  // namespace
