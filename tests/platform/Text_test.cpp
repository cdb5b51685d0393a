// Tests of ASCII case folding and of reading whole numbers.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Group4", "gROUP4", true},
        {"yes", "YES", true},
        {"", "", true},
        {"Yes", "Yes ", false},
        {"Yes", "Ye", false},
        // Neighbours of the letters that differ from each other by the case bit.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // UTF-8 letters are left alone: a-umlaut and A-umlaut stay different.
        {"\xC3\xA4", "\xC3\x84", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(platform::SameTextIgnoringAsciiCase(c.a, c.b), c.same);
        EXPECT_EQ(platform::SameTextIgnoringAsciiCase(c.b, c.a), c.same);
    }
    EXPECT_EQ(platform::AsciiUpperCase("tif.\xC3\xA4z@`{"), "TIF.\xC3\xA4Z@`{");
}

TEST(WholeNumber, ReadsSignAndDigitsBetweenBlanks)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"10", 10},
        {" +7 ", 7},
        {"-0", 0},
        {"-25", -25},
        {"\t\n12\r\f\v", 12},
        {"007", 7},
        {"9223372036854775807", kMax},
        // Beyond 64 bits the magnitude stays at the largest instead of wrapping.
        {"9223372036854775808", kMax},
        {"99999999999999999999999", kMax},
        {"-99999999999999999999999", -kMax},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"\xC2\xA0"
         "1",
         std::nullopt},              // a no-break space is no blank here
        {"\xD9\xA3", std::nullopt},  // an Arabic-Indic three is no decimal digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::ParseWholeNumber(c.text), c.value);
    }
}

}  // namespace
