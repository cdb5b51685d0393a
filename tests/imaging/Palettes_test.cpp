// Tests of the colour vocabulary: formats, palettes, pixel routines, red/blue swap, nearest-colour search.
#include "imaging/EnDiGrph.h"
#include "tests/imaging/PaletteOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace paletteoracle;

// The values are widened to int for the comparisons and squared differences below; peFlags is left
// to expectPalette. The index isn't checked, so a caller must keep it within palPalEntry.
Rgb entryOf(const TMaxLogPalette& p, int i)
{
    return {p.palPalEntry[i].peRed, p.palPalEntry[i].peGreen, p.palPalEntry[i].peBlue};
}

// Red belongs in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The byte checks assume a
// little-endian machine, where the lowest byte, blue, comes first in memory, the order that a
// 24-bit scan line also has.
TEST(Colours, MakeRgbLayout)
{
    const TRgb c = MakeRgb(0x12, 0x34, 0x56);
    EXPECT_EQ(c, 0x00123456u);
    uint8_t bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(MakeRgb(0, 0, 0), CBlackRgb);
    EXPECT_EQ(MakeRgb(255, 255, 255), CWhiteRgb);
}

TEST(Formats, BitDepthAndDisplayName)
{
    const struct {
        TImageFormat format;
        uint16_t bits;
        const char* name;
    } cases[] = {
        {ifBlackWhite, 1, "Black and white"}, {ifGray16, 4, "16 shades of gray"}, {ifGray256, 8, "256 shades of gray"},
        {ifColor16, 4, "16 color"},           {ifColor256, 8, "256 color"},       {ifTrueColor, 24, "True color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetBitDepth(c.format), c.bits);
        EXPECT_EQ(ImageFormatStr(c.format), c.name);
    }
    // The two functions treat an unknown format differently: the name comes back empty, while the
    // depth throws.
    for (const int bad : {6, 7, 255}) {
        SCOPED_TRACE(bad);
        const auto format = static_cast<TImageFormat>(bad);
        EXPECT_EQ(ImageFormatStr(format), "");
        try {
            GetBitDepth(format);
            // Reached when nothing was thrown. ADD_FAILURE doesn't return, so the remaining values
            // are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const EReviriduError& e) {
            EXPECT_STREQ(e.what(), "Internal error: Invalid image format");
        }
    }
}

struct PaletteCase {
    const char* name;
    void (*build)(TMaxLogPalette&);
    // The address of the global pointer, not its value: start-up and shutdown change the pointer,
    // so it must be read when a test runs and not when this table is set up.
    const TMaxLogPalette* const* global;
    std::vector<Rgb> (*expected)();
};

const PaletteCase kPalettes[] = {
    {"BlackWhite", SetBWPalette, &pBlackWhitePalette, ExpectedBlackWhite},
    {"Gray16", SetGray16Palette, &pGray16Palette, ExpectedGray16},
    {"Gray256", SetGray256Palette, &pGray256Palette, ExpectedGray256},
    {"Color16", SetColor16Palette, &pColor16Palette, ExpectedColor16},
    {"Color256", SetColor256Palette, &pColor256Palette, ExpectedColor256},
};

// Compares header and entries, peFlags included. A failed ASSERT leaves this function alone, so
// the calling test carries on.
void expectPalette(const TMaxLogPalette& p, const std::vector<Rgb>& expected)
{
    EXPECT_EQ(p.palVersion, 768);
    // Must stop here on a mismatch, because the loop below indexes the palette by the expected
    // size.
    ASSERT_EQ(p.palNumEntries, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        const Rgb e = entryOf(p, static_cast<int>(i));
        EXPECT_EQ(e.r, expected[i].r);
        EXPECT_EQ(e.g, expected[i].g);
        EXPECT_EQ(e.b, expected[i].b);
        EXPECT_EQ(p.palPalEntry[i].peFlags, 0);
    }
}

TEST(Palettes, BuildersFillExactlyTheirEntries)
{
    for (const auto& c : kPalettes) {
        SCOPED_TRACE(c.name);
        TMaxLogPalette p;
        // A pattern that no builder should leave in a field it owns: a forgotten count would read
        // 0xABAB and a forgotten peFlags 0xAB instead of 0.
        std::memset(&p, 0xAB, sizeof p);
        c.build(p);
        const std::vector<Rgb> expected = c.expected();
        expectPalette(p, expected);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
        // The two 16-bit header fields take 4 bytes and each entry 4 more, so the untouched part
        // begins at byte 12 for 2 entries and at byte 68 for 16.
        for (size_t i = 4 + 4 * expected.size(); i < sizeof p; ++i)
            ASSERT_EQ(bytes[i], 0xAB) << "byte " << i << " written beyond the entries";
    }
}

// Relies on the test main having entered the start-up. The ASSERT comes before the dereference, so
// a missing palette is reported instead of crashing.
TEST(Palettes, DefaultPalettesAfterStartup)
{
    for (const auto& c : kPalettes) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(*c.global, nullptr);
        expectPalette(**c.global, c.expected());
    }
}

// Literal values, so that a slip shared by the builder and the computed oracle would still show.
// The hue wheels start at 32: entry 55 is step 23 of the first, red at level 0, green at level 1
// and blue at level 4, thus components 0, 16 and 63, which widen to 0, 65 and 255. Entry 103 ends
// the third wheel, 104 starts the fourth, and 247 is the last before the black filling.
TEST(Palettes, Color256SpotChecks)
{
    const TMaxLogPalette& p = *pColor256Palette;
    const struct {
        int index;
        Rgb rgb;
    } cases[] = {
        {9, {85, 85, 255}},     {16, {0, 0, 0}},     {31, {255, 255, 255}}, {32, {0, 0, 255}},   {36, {255, 0, 255}},
        {40, {255, 0, 0}},      {44, {255, 255, 0}}, {48, {0, 255, 0}},     {52, {0, 255, 255}}, {55, {0, 65, 255}},
        {103, {182, 199, 255}}, {104, {0, 0, 113}},  {247, {44, 48, 65}},   {248, {0, 0, 0}},    {255, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const Rgb e = entryOf(p, c.index);
        EXPECT_EQ(e.r, c.rgb.r);
        EXPECT_EQ(e.g, c.rgb.g);
        EXPECT_EQ(e.b, c.rgb.b);
    }
}

// The two calls must stay paired. One shutdown too many would release the palettes that the other
// tests in this process read through the global pointers.
TEST(Palettes, StartupIsCountedAndShutdownUndoesIt)
{
    const TMaxLogPalette* before = pGray16Palette;
    EnDiGrphStartup();  // already started by the test main: nothing is rebuilt
    EXPECT_EQ(pGray16Palette, before);
    EnDiGrphShutdown();  // balances the call above: the palettes stay
    ASSERT_NE(pGray16Palette, nullptr);
    EXPECT_EQ(pGray16Palette, before);
    expectPalette(*pGray16Palette, ExpectedGray16());
}

// The tables are indexed by format, but the routines depend on the depth alone, so grey and colour
// formats of equal depth share a pair.
TEST(PixelRoutines, TablesFollowTheFormats)
{
    const struct {
        TImageFormat format;
        TGetPixelProc get;
        TSetPixelProc set;
    } cases[] = {
        {ifBlackWhite, GetPixelBc1, SetPixelBc1}, {ifGray16, GetPixelBc4, SetPixelBc4},
        {ifGray256, GetPixelBc8, SetPixelBc8},    {ifColor16, GetPixelBc4, SetPixelBc4},
        {ifColor256, GetPixelBc8, SetPixelBc8},   {ifTrueColor, GetPixelBc24, SetPixelBc24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ImageFormatStr(c.format));
        EXPECT_EQ(CGetPixelArray[c.format], c.get);
        EXPECT_EQ(CSetPixelArray[c.format], c.set);
    }
}

// One write to a line that starts as `before`, then the line and one read back.
struct WriteCase {
    const char* name;
    TSetPixelProc set;
    TGetPixelProc get;
    // Also sets the length of the line; the bytes that the write should leave alone are there to
    // show a stray change.
    std::vector<uint8_t> before;
    int32_t x;
    // Signed, because the 1-bit writer goes by the sign and not by the lowest bit: -3 is odd yet
    // clears the pixel, and 200 is even yet sets it.
    int32_t value;
    std::vector<uint8_t> after;
    // Differs from value where the depth can't hold it: 200 reads back as 1 from a 1-bit line,
    // 0x35 as 5 from a 4-bit one.
    int32_t readBack;
};

// In 1-bit lines the leftmost pixel is the highest bit: x = 9 lies in byte 1 at bit 6, mask 0x40.
// In 24-bit lines x = 1 takes bytes 3 to 5, and the 0x77 behind the pixel shows a write that runs
// over.
TEST(PixelRoutines, WorkedExamples)
{
    const WriteCase cases[] = {
        {"1 bit: set x=0", SetPixelBc1, GetPixelBc1, {0, 0}, 0, 1, {0x80, 0}, 1},
        {"1 bit: set x=9", SetPixelBc1, GetPixelBc1, {0, 0}, 9, 1, {0, 0x40}, 1},
        {"1 bit: clear x=9 only", SetPixelBc1, GetPixelBc1, {0xFF, 0xFF}, 9, 0, {0xFF, 0xBF}, 0},
        {"1 bit: negative clears", SetPixelBc1, GetPixelBc1, {0xFF}, 7, -3, {0xFE}, 0},
        {"1 bit: any positive sets", SetPixelBc1, GetPixelBc1, {0}, 3, 200, {0x10}, 1},
        {"4 bit: even is high nibble", SetPixelBc4, GetPixelBc4, {0x05}, 0, 0xA, {0xA5}, 0xA},
        {"4 bit: odd is low nibble", SetPixelBc4, GetPixelBc4, {0xA0}, 1, 0x5, {0xA5}, 0x5},
        {"4 bit: x=3 in byte 1", SetPixelBc4, GetPixelBc4, {0x11, 0x22}, 3, 0xF, {0x11, 0x2F}, 0xF},
        {"4 bit: high value keeps neighbour", SetPixelBc4, GetPixelBc4, {0xA0}, 1, 0x35, {0xA5}, 0x5},
        {"8 bit: low byte stored", SetPixelBc8, GetPixelBc8, {0, 0, 0}, 2, 0x1FE, {0, 0, 0xFE}, 0xFE},
        {"24 bit: blue green red",
         SetPixelBc24,
         GetPixelBc24,
         {0, 0, 0, 0, 0, 0, 0x77},
         1,
         0x00AABBCC,
         {0, 0, 0, 0xCC, 0xBB, 0xAA, 0x77},
         0x00AABBCC},
        {"24 bit: fourth byte not stored",
         SetPixelBc24,
         GetPixelBc24,
         {0, 0, 0, 0x77},
         0,
         static_cast<int32_t>(0xFF010203),
         {0x03, 0x02, 0x01, 0x77},
         0x00010203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> line = c.before;
        c.set(line.data(), c.x, c.value);
        EXPECT_EQ(line, c.after);
        EXPECT_EQ(c.get(line.data(), c.x), c.readBack);
    }
}

TEST(PixelRoutines, ReadsFromKnownBytes)
{
    // The same few bytes are read at several depths: 0xA5 is the nibbles A and 5, or one 8-bit
    // pixel, and 0x80 has just its first 1-bit pixel set.
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0xA5, 0x80};
    EXPECT_EQ(GetPixelBc24(bytes, 0), 0x00030201);
    EXPECT_EQ(GetPixelBc4(bytes + 3, 0), 0xA);
    EXPECT_EQ(GetPixelBc4(bytes + 3, 1), 0x5);
    EXPECT_EQ(GetPixelBc1(bytes + 4, 0), 1);
    EXPECT_EQ(GetPixelBc1(bytes + 4, 1), 0);
    EXPECT_EQ(GetPixelBc1(bytes, 7), 1);  // 0x01: the last pixel of byte 0
    EXPECT_EQ(GetPixelBc8(bytes, 3), 0xA5);
}

// The count is in bytes, and an incomplete group at the end stays as it is: 7 gives two groups and
// leaves the seventh byte, 2 gives none.
TEST(PixelRoutines, SwapRedBlueByWholeGroups)
{
    const struct {
        int32_t count;
        std::vector<uint8_t> after;
    } cases[] = {
        {7, {3, 2, 1, 6, 5, 4, 7, 8}}, {6, {3, 2, 1, 6, 5, 4, 7, 8}}, {8, {3, 2, 1, 6, 5, 4, 7, 8}},
        {2, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {1, 2, 3, 4, 5, 6, 7, 8}}, {3, {3, 2, 1, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> line = {1, 2, 3, 4, 5, 6, 7, 8};
        SwapRBOnScanLine(line.data(), c.count);
        EXPECT_EQ(line, c.after);
    }
}

// Between black and white the colour 128,127,127 is 48642 from black and 48897 from white in
// squared distance, so it goes to black; one more in green tips it. In the 16 greys, 17 apart, 25
// is 8 from 17 and 26 is 8 from 34. White is in the 256 colours at 15 and 31, and the lower index
// wins.
TEST(Converter, WorkedExamples)
{
    const struct {
        const char* palette;
        const TMaxLogPalette* const* global;
        Rgb colour;
        int expected;
    } cases[] = {
        {"bw", &pBlackWhitePalette, {128, 127, 127}, 0},      {"bw", &pBlackWhitePalette, {128, 128, 127}, 1},
        {"bw", &pBlackWhitePalette, {255, 255, 255}, 1},      {"gray256", &pGray256Palette, {1, 1, 0}, 1},
        {"gray256", &pGray256Palette, {10, 20, 30}, 20},      {"gray16", &pGray16Palette, {25, 25, 25}, 1},
        {"gray16", &pGray16Palette, {26, 26, 26}, 2},         {"color16", &pColor16Palette, {170, 85, 0}, 6},
        {"color256", &pColor256Palette, {0, 0, 0}, 0},  // black also at 16 and 248..255
        {"color256", &pColor256Palette, {255, 255, 255}, 15}, {"color256", &pColor256Palette, {182, 199, 255}, 103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.palette << " " << c.colour.r << "," << c.colour.g << "," << c.colour.b);
        TRgbToPaletteConverter converter(**c.global);
        const TRgb colour = MakeRgb(c.colour.r, c.colour.g, c.colour.b);
        EXPECT_EQ(converter.GetIndex(colour), c.expected);
        EXPECT_EQ(converter.GetIndex(colour), c.expected);  // from the cache
    }
}

// The squared distance to a grey is three times the square of its distance to the mean of r, g and
// b, plus a part that is the same for each grey. The nearest grey is therefore the one nearest the
// mean, and white wins once the sum passes 382.5.
TEST(Converter, GreyPalettesFollowTheirClosedForms)
{
    TRgbToPaletteConverter bw(*pBlackWhitePalette);
    TRgbToPaletteConverter g16(*pGray16Palette);
    TRgbToPaletteConverter g256(*pGray256Palette);
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        const int r = static_cast<int>(rng() & 0xFF), g = static_cast<int>(rng() & 0xFF),
                  b = static_cast<int>(rng() & 0xFF);
        const int sum = r + g + b;
        const TRgb c = MakeRgb(r, g, b);
        SCOPED_TRACE(testing::Message() << r << "," << g << "," << b);
        ASSERT_EQ(bw.GetIndex(c), sum >= 383 ? 1 : 0);
        // Adding half the divisor rounds to nearest: a sum of 75 gives 201 / 102 = 1 and 78 gives
        // 207 / 102 = 2. With an odd 51 there are no halves, hence no ties to settle.
        ASSERT_EQ(g16.GetIndex(c), (2 * sum + 51) / 102);  // nearest to sum / 51
        ASSERT_EQ(g256.GetIndex(c), (2 * sum + 3) / 6);    // nearest to sum / 3
    }
}

// The reference for the converter: a full scan without a cache. The strict comparison keeps the
// lowest index among equals, the masks drop the fourth byte, and an empty palette gives 0.
int naiveNearest(const TMaxLogPalette& p, TRgb colour)
{
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    int answer = 0;
    long best = -1;
    for (int i = 0; i < p.palNumEntries; ++i) {
        const Rgb e = entryOf(p, i);
        const long d = long(r - e.r) * (r - e.r) + long(g - e.g) * (g - e.g) + long(b - e.b) * (b - e.b);
        if (best < 0 || d < best) {
            best = d;
            answer = i;
        }
    }
    return answer;
}

TEST(Converter, AgreesWithNaiveSearchUnderCollisions)
{
    // A palette with duplicates (ties go to the lowest index) besides the defaults.
    TMaxLogPalette dup{};
    dup.palVersion = 768;
    dup.palNumEntries = 6;
    // Entries 2, 4 and 5 repeat 0, 1 and 3, so the right answer is never one of them.
    const Rgb dupEntries[] = {{10, 10, 10}, {200, 0, 0}, {10, 10, 10}, {0, 0, 200}, {200, 0, 0}, {0, 0, 200}};
    for (int i = 0; i < 6; ++i)
        dup.palPalEntry[i] = {uint8_t(dupEntries[i].r), uint8_t(dupEntries[i].g), uint8_t(dupEntries[i].b), 0};

    const TMaxLogPalette* palettes[] = {pBlackWhitePalette, pGray16Palette,   pGray256Palette,
                                        pColor16Palette,    pColor256Palette, &dup};
    std::mt19937 rng(12345);
    // A small pool of bases, each with relatives 1020 apart (same slot) and with a
    // set fourth byte, drawn repeatedly so that hits, misses and evictions interleave.
    std::vector<TRgb> pool;
    for (int i = 0; i < 64; ++i) {
        const TRgb base = rng() & 0x00FFFFFF;
        for (int k = 0; k < 4; ++k) {
            const TRgb relative = (base + 1020u * (rng() % 200)) & 0x00FFFFFF;
            pool.push_back(relative);
            // 0xFF000000 is itself a multiple of 1020 (1020 * 4194304), so setting the fourth byte
            // leaves the remainder, and with it the slot, unchanged.
            pool.push_back(relative | 0xFF000000u);
        }
    }
    for (const TMaxLogPalette* p : palettes) {
        // One converter serves the whole run for a palette, so each answer depends on what the
        // earlier lookups left in its cache.
        TRgbToPaletteConverter converter(*p);
        for (int n = 0; n < 50000; ++n) {
            // Each third colour is a raw 32-bit number, mostly new to the cache; the others come
            // from the 512 pooled ones and recur often.
            const TRgb c = (n % 3 == 0) ? rng() : pool[rng() % pool.size()];
            ASSERT_EQ(converter.GetIndex(c), naiveNearest(*p, c))
                << "colour 0x" << std::hex << c << " palette of " << std::dec << p->palNumEntries;
        }
    }
}

TEST(Converter, SameSlotColoursEvictEachOther)
{
    // Black and a multiple of 1020 light enough to be white share slot 0 but have
    // different answers in the black-and-white palette.
    const TRgb dark = 0x00000000;
    TRgb light = 0;
    for (TRgb k = 1;; ++k) {
        light = 1020u * k;
        // Bounds the search to 24-bit colours; FAIL leaves the test instead of looping on.
        if (light > 0x00FFFFFF)
            FAIL();
        const int sum = ((light >> 16) & 0xFF) + ((light >> 8) & 0xFF) + (light & 0xFF);
        if (sum >= 383)
            break;
    }
    ASSERT_EQ(dark % 1020, light % 1020);
    TRgbToPaletteConverter converter(*pBlackWhitePalette);
    // After the first lookup, each one finds the other colour's entry in the slot. A cache that
    // trusted the slot without comparing the colour would answer 0 for the light one.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(converter.GetIndex(dark), 0);
        EXPECT_EQ(converter.GetIndex(light), 1);
    }
    // The fourth byte keys the cache but takes no part in the distance.
    EXPECT_EQ(converter.GetIndex(0xFF000000u), 0);
    EXPECT_EQ(converter.GetIndex(light | 0xFF000000u), 1);
}

TEST(Converter, EmptyPaletteGivesZero)
{
    // Zero-initialised, so palNumEntries is 0 and there is no entry to be nearest; the answer must
    // still be 0, with or without a fourth byte.
    TMaxLogPalette empty{};
    empty.palVersion = 768;
    TRgbToPaletteConverter converter(empty);
    for (const TRgb c : {0x000000u, 0xFFFFFFu, 0x123456u, 0xFF000000u})
        EXPECT_EQ(converter.GetIndex(c), 0);
}

}  // namespace
