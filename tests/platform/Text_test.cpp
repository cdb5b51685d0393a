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

// Nothing from a file name may begin a line or reach a terminal as a control:
// C0, DEL, C1 and bytes outside valid UTF-8 are escaped one byte at a time.
TEST(PrintableText, EscapesControlsAndBrokenUtf8Only)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain name.FAX", "plain name.FAX"},
        {"", ""},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"c1 \xc2\x85 \xc2\x9f", "c1 \\xc2\\x85 \\xc2\\x9f"},
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa0"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"stray \x80", "stray \\x80"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"overlong3 \xe0\x80\xaf", "overlong3 \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"lead then ascii \xe2x", "lead then ascii \\xe2x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(platform::PrintableText(c.text), c.shown);
    }
}

// A name shows its backslashes escaped as well, so that a name holding the
// characters of an escape never shows like one holding the byte; other text
// keeps them (a reason may name a Windows folder).
TEST(PrintableName, EscapesBackslashesBesideWhatTextEscapes)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\\x0ab.FAX", "a\\x5cx0ab.FAX"},
        {"a\nb.FAX", "a\\x0ab.FAX"},
        {"back\\slash\\", "back\\x5cslash\\x5c"},
        {"caf\xc3\xa9\t", "caf\xc3\xa9\\x09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(platform::PrintableName(c.name), c.shown);
    }
    EXPECT_EQ(platform::PrintableText("c:\\tifs\\in"), "c:\\tifs\\in");
}

}  // namespace
