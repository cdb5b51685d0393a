// Tests of the settings record's derivations and of the poll interval's reading.
#include "app/core/SettingsRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

// A type name must match in full, with only letter case ignored: "group4" gives tcGroup4, while
// "Group4 ", " Group4" and "Group" all miss. A miss gives tcNone and not an empty optional, so a
// mistyped "PDFA" yields uncompressed TIFF and never a PDF.
TEST(SettingsRecord, OutputTypeToCompression)
{
    const struct {
        const char* text;
        std::optional<TTiffCompression> expected;  // none: PDF documents
    } cases[] = {
        {"Packbits", tcPackbits},
        {"PACKBITS", tcPackbits},
        {"Group3_1d", tcGroup3_1d},
        {"group3_1D", tcGroup3_1d},
        {"Group3_2d", tcGroup3_2d},
        {"Group4", tcGroup4},
        {"group4", tcGroup4},
        {"None", tcNone},
        {"JPEG", tcNone},
        {"ZLib", tcNone},
        {"LZW", tcNone},
        {"", tcNone},
        {" Group4", tcNone},
        {"Group4 ", tcNone},
        {"Group", tcNone},
        {"PDF", std::nullopt},
        {"pdf", std::nullopt},
        {"SearchablePDF", std::nullopt},
        {"searchablepdf", std::nullopt},
        {" PDF", tcNone},
        {"PDFA", tcNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OutputTypeToCompression(c.text), c.expected);
    }
}

// FindOutputType returns null for an unknown name, which tells "JPEG" apart from a real "None";
// OutputTypeToCompression gives tcNone for both. "Non" shows that a prefix is no match, and the
// name read back keeps the listed spelling whatever case was asked for.
TEST(SettingsRecord, OutputTypesAreKnownByNameAndListedInTheDialogsOrder)
{
    EXPECT_EQ(OutputTypeNames(), "None, Packbits, Group3_1d, Group3_2d, Group4, PDF or SearchablePDF");
    ASSERT_NE(FindOutputType("gROUP3_2D"), nullptr);
    EXPECT_STREQ(FindOutputType("gROUP3_2D")->name, "Group3_2d");
    for (const char* unknown : {"JPEG", "", "Group4 ", "Non"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(FindOutputType(unknown), nullptr);
    }
}

TEST(SettingsRecord, OnlyThePdfTypesWriteNoTiffAndGoWithThePdfSuffix)
{
    const struct {
        const char* text;
        bool pdf;
        bool textLayer = false;
    } cases[] = {
        {"PDF", true},   {"pdf", true},     {"Pdf", true},   {" PDF", false}, {"PDF ", false},
        {"PDFA", false}, {"Group4", false}, {"None", false}, {"", false},
        {"SearchablePDF", true, true}, {"searchablepdf", true, true}, {"Searchable", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The defaults already hold tcGroup4, so a PDF row passes only if DeriveSettings clears
        // Compression, not merely leaves it unset.
        ConverterSettings s = DefaultSettings();
        s.TiffOutputType = c.text;
        DeriveSettings(s);
        EXPECT_EQ(s.Compression.has_value(), !c.pdf);
        EXPECT_EQ(s.TextLayer, c.textLayer);
    }
    EXPECT_EQ(DefaultSettings().Compression, tcGroup4);
    const std::pair<const char*, const char*> suffixes[] = {{"PDF", "pdf"}, {"SearchablePDF", "pdf"}, {"None", "tif"}, {"Group4", "tif"}};
    for (const auto& [name, suffix] : suffixes) {
        SCOPED_TRACE(name);
        // Stops here on an unknown name, since the next line dereferences the pointer.
        ASSERT_NE(FindOutputType(name), nullptr);
        EXPECT_STREQ(OutputSuffixOf(*FindOutputType(name)), suffix);
    }
}

// Only a "yes" in some letter case splits; every other text here, blanks around the word included,
// means no split and is no error.
TEST(SettingsRecord, MultiPagesToSplitPages)
{
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"Yes", true},   {"yes", true}, {"YES", true},   {"yEs", true},   {"ye\xC5\xBF", true},  // the long s upper-cases to S
        {"No", false},   {"Y", false},  {" Yes", false}, {"Yes ", false}, {"", false},          {"Yess", false},
        {"true", false}, {"1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MultiPagesToSplitPages(c.text), c.expected);
    }
}

// Three outcomes: a whole number within 1 to 2419200 is kept, one outside goes to the nearer
// bound, and text that is no whole number gives the default 10. Blanks around the number are
// dropped, those inside are not: " 75 " is 75, "1 2" is 10. Digits too many for a 64-bit integer
// still count as a number, so their sign picks the bound.
TEST(SettingsRecord, PollIntervalFromText)
{
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"10", 10},
        {"60", 60},
        {" 75 ", 75},
        {"+5", 5},
        {"1", 1},
        {"2419200", 2419200},
        {"2419201", 2419200},
        {"4294968", 2419200},
        {"99999999999999999999999", 2419200},
        {"0", 1},
        {"-0", 1},
        {"-5", 1},
        {"-99999999999999999999", 1},
        {"abc", 10},
        {"", 10},
        {"   ", 10},
        {"12a", 10},
        {"1.5", 10},
        {"1 2", 10},
        {"+", 10},
        {"0x10", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PollIntervalFromText(c.text), c.expected);
    }
}

// No settle at all would take a file its writer has only paused.
TEST(SettingsRecord, SettleSecondsFromText)
{
    // The same reading with bounds 1 and 86400 and default 2: "1.5" gives 2 because it is no whole
    // number, not because it is rounded.
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"2", 2}, {" 30 ", 30}, {"86400", 86400}, {"86401", 86400}, {"0", 1}, {"-3", 1}, {"", 2}, {"1.5", 2}, {"x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettleSecondsFromText(c.text), c.expected);
    }
}

// DefaultSettings must return a record that is already derived: nothing here calls DeriveSettings,
// yet Compression and SplitPages agree with "Group4" and "No".
TEST(SettingsRecord, DefaultsDeriveTheirCompressionAndSplitFlag)
{
    const ConverterSettings s = DefaultSettings();
    EXPECT_EQ(s.TiffInputSuffix, "FAX");
    EXPECT_EQ(s.OutputSuffix, "tif");
    EXPECT_EQ(s.TiffOutputType, "Group4");
    EXPECT_EQ(s.PollInterval, 10);
    EXPECT_EQ(s.SinglePageSep, ".");
    EXPECT_EQ(s.MultiPages, "No");
    EXPECT_EQ(s.Compression, tcGroup4);
    EXPECT_FALSE(s.SplitPages);
}

}  // namespace
