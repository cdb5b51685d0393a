// Tests of the page image TDibGraphic: geometry, header, failures, resolution, pixels, palette, stream hooks.
#include "imaging/EnDiGrph.h"
#include "tests/imaging/PaletteOracle.h"
#include "tests/support/MessageOf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::MessageOf;

// Exercises TDibGraphic from the outside: NewImage builds the header, colour table, palette copy
// and zeroed pixels, and the tests read each back through the accessors. Expected values come from
// hand-worked tables or from paletteoracle. Failed calls are checked for their exact message and
// for the state they leave behind. Small derived classes open protected fields, record the stream
// hooks or change the class name. The display resolution provider is shared by all images, so a
// test that sets it must reset it.
constexpr TImageFormat kAllFormats[] = {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor};

// Exposes the protected state and records the stream hooks.
class ProbeGraphic : public TDibGraphic {
public:
    using TDibGraphic::BitmapInfo;
    using TDibGraphic::LogPalette;

    // Notes the arguments and does not call the base, so a test can see what LoadFromStream passes
    // on.
    void SingleLoadFromStream(TStream& stream, int32_t imageNumber) override
    {
        loadedFrom = &stream;
        loadedNumber = imageNumber;
    }
    TStream* loadedFrom = nullptr;
    int32_t loadedNumber = 0;
};

class NamedGraphic : public TDibGraphic {
public:
    // A name of its own shows that the error text is built from the virtual ClassName rather than
    // from a fixed word.
    std::string ClassName() const override { return "TFooGraphic"; }
};

// A stream that fails the test on any use: the base operations must not touch it.
class UntouchableStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return touched(); }
    int64_t Write(const void*, int64_t) override { return touched(); }
    int64_t Seek(int64_t, TSeekOrigin) override { return touched(); }
    int64_t GetSize() override { return touched(); }
    void SetSize(int64_t) override { touched(); }

private:
    int64_t touched()
    {
        // Records a failure without stopping the test, and the -1 returned below lets the caller
        // carry on.
        ADD_FAILURE() << "the stream was used";
        return -1;
    }
};

bool isZero(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// Requires the whole header and colour table to be zero, resolution included. Format and palette
// are left out on purpose, as Clear keeps both.
void expectEmpty(const TDibGraphic& g)
{
    EXPECT_TRUE(g.GetEmpty());
    EXPECT_TRUE(g.IsEmpty());
    EXPECT_EQ(g.GetWidth(), 0);
    EXPECT_EQ(g.GetHeight(), 0);
    EXPECT_EQ(g.GetBits(), nullptr);
    EXPECT_TRUE(isZero(&g.GetBitmapInfo(), sizeof(TBitmapInfo)));
}

TEST(DibGeometry, BytesPerLineAndHeader)
{
    // Expected row lengths, worked out by hand: bits rounded up to 32, in bytes.
    const struct {
        int32_t width;
        // Width 5 in true colour: 120 bits round up to 128, so 16 bytes. Width 33 at 4 bits: 132
        // bits round up to 160, so 20 bytes. Width 1728 comes out even in all four depths and gets
        // no padding.
        int32_t bw, four, eight, rgb;
    } rows[] = {
        {1, 4, 4, 4, 4}, {5, 4, 4, 8, 16}, {3, 4, 4, 4, 12}, {33, 8, 20, 36, 100}, {1728, 216, 864, 1728, 5184},
    };
    const int32_t height = 3;
    for (const auto& r : rows) {
        for (const TImageFormat f : kAllFormats) {
            SCOPED_TRACE(testing::Message() << "width " << r.width << " " << ImageFormatStr(f));
            // The two 4-bit formats share one column, and so do the two 8-bit ones.
            const int32_t expected = f == ifBlackWhite                   ? r.bw
                                     : f == ifTrueColor                  ? r.rgb
                                     : (f == ifGray16 || f == ifColor16) ? r.four
                                                                         : r.eight;
            TDibGraphic g;
            g.NewImage(r.width, height, f, nullptr, 300, 300);
            EXPECT_FALSE(g.GetEmpty());
            EXPECT_EQ(g.GetBytesPerLine(), expected);
            EXPECT_EQ(g.GetWidth(), r.width);
            EXPECT_EQ(g.GetHeight(), height);
            EXPECT_EQ(g.GetImageFormat(), f);
            const TBitmapInfoHeader& h = g.GetBitmapInfo().bmiHeader;
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biWidth, r.width);
            EXPECT_EQ(h.biHeight, height);
            EXPECT_EQ(h.biPlanes, 1);
            EXPECT_EQ(h.biBitCount, GetBitDepth(f));
            EXPECT_EQ(h.biCompression, 0u);
            EXPECT_EQ(h.biSizeImage, static_cast<uint32_t>(expected * height));
            EXPECT_EQ(h.biClrImportant, 0u);
            ASSERT_NE(g.GetBits(), nullptr);
            EXPECT_TRUE(isZero(g.GetBits(), static_cast<size_t>(expected) * height));
            // Row 0 is the top of the picture but lies last in memory. At width 5 in true colour
            // it starts 2 * 16 = 32 bytes in.
            EXPECT_EQ(g.GetScanLine(0), g.GetBits() + (height - 1) * expected);
            EXPECT_EQ(g.GetScanLine(height - 1), g.GetBits());
        }
    }
}

TEST(DibGeometry, ColourTableAndPaletteCopyFromDefaults)
{
    for (const TImageFormat f : kAllFormats) {
        SCOPED_TRACE(ImageFormatStr(f));
        TDibGraphic g;
        g.NewImage(7, 2, f, nullptr, 0, 0);
        const TBitmapInfo& info = g.GetBitmapInfo();
        const std::vector<paletteoracle::Rgb> expected = paletteoracle::DefaultPaletteOf(f);
        const TMaxLogPalette& own = *g.GetPalettePtr();
        // True colour has no palette: the table and the palette record stay zero and no handle is
        // made, so there are no entries to compare.
        if (expected.empty()) {
            EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
            EXPECT_TRUE(isZero(info.bmiColors, sizeof info.bmiColors));
            EXPECT_TRUE(isZero(&own, sizeof own));
            EXPECT_EQ(g.GetPaletteHandle(), nullptr);
            continue;
        }
        const int n = static_cast<int>(expected.size());
        EXPECT_EQ(info.bmiHeader.biClrUsed, static_cast<uint32_t>(n));
        EXPECT_EQ(own.palVersion, 768);
        EXPECT_EQ(own.palNumEntries, n);
        for (int i = 0; i < 256; ++i) {
            SCOPED_TRACE(i);
            // The same colour is held twice in opposite byte order: red first in the palette
            // entry, blue first in the colour table. Checking each channel by name catches a swap.
            const TRgbQuad& q = info.bmiColors[i];
            if (i < n) {
                const paletteoracle::Rgb& e = expected[static_cast<size_t>(i)];
                const TPaletteEntry& p = own.palPalEntry[i];
                EXPECT_EQ(p.peRed, e.r);
                EXPECT_EQ(p.peGreen, e.g);
                EXPECT_EQ(p.peBlue, e.b);
                EXPECT_EQ(p.peFlags, 0);
                EXPECT_EQ(q.rgbBlue, e.b);
                EXPECT_EQ(q.rgbGreen, e.g);
                EXPECT_EQ(q.rgbRed, e.r);
                EXPECT_EQ(q.rgbReserved, 0);
            } else {
                // Slots past the used ones must be zero, for instance 16 to 255 with 16 colours.
                ASSERT_TRUE(isZero(&q, sizeof q));
            }
        }
    }
}

TEST(DibGeometry, OneByOneBlackWhiteTakesTheDisplayResolution)
{
    TDibGraphic g;
    g.NewImage(1, 1, ifBlackWhite, nullptr, 0, 0);
    EXPECT_EQ(g.GetBytesPerLine(), 4);
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biSizeImage, 4u);
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biClrUsed, 2u);
    // Without a provider, a resolution of zero becomes 96.
    EXPECT_EQ(g.GetXDotsPerInch(), 96);
    EXPECT_EQ(g.GetYDotsPerInch(), 96);
    EXPECT_EQ(g.GetRGB(0, 0), 0x000000u);

    SetDisplayDpiProvider([](int32_t& x, int32_t& y) {
        x = 120;
        y = 144;
    });
    g.NewImage(1, 1, ifBlackWhite, nullptr, 0, 0);
    EXPECT_EQ(g.GetXDotsPerInch(), 120);
    EXPECT_EQ(g.GetYDotsPerInch(), 144);
    g.NewImage(1, 1, ifBlackWhite, nullptr, 300, 0);  // only the missing one is the display's
    EXPECT_EQ(g.GetXDotsPerInch(), 300);
    EXPECT_EQ(g.GetYDotsPerInch(), 144);
    // Back to the built-in 96, both for the check that follows and for other tests in this
    // process.
    SetDisplayDpiProvider(nullptr);
    g.NewImage(1, 1, ifBlackWhite, nullptr, 0, 0);
    EXPECT_EQ(g.GetXDotsPerInch(), 96);
}

TEST(DibGeometry, NewPixelsAreZeroEvenAfterAnEarlierImage)
{
    TDibGraphic g;
    g.NewImage(64, 64, ifTrueColor, nullptr, 200, 200);
    // Row 63 is the bottom row and so the lowest address; starting there, 64 rows of 192 bytes
    // cover the buffer exactly. Starting from row 0 would run past its end.
    std::memset(g.GetScanLine(63), 0xFF, static_cast<size_t>(g.GetBytesPerLine()) * 64);
    g.NewImage(64, 64, ifTrueColor, nullptr, 200, 200);
    EXPECT_TRUE(isZero(g.GetBits(), static_cast<size_t>(g.GetBytesPerLine()) * 64));
}

TEST(DibFailures, SizesThatCannotBeMade)
{
    // Several of these would slip past a careless check. Two negative sizes have a positive
    // product, and 65536 * 65536 * 3 wraps to 0 in 32 bits. At 46341 by 46341 the row is padded to
    // 46344 bytes, which makes 2147627304 in all, over the limit of 2147483647.
    const struct {
        int32_t width, height;
        TImageFormat format;
    } cases[] = {
        {0, 1, ifBlackWhite},
        {1, 0, ifTrueColor},
        {0, 0, ifGray256},
        {-1, 5, ifGray256},
        {5, -1, ifColor16},
        {INT32_MIN, INT32_MIN, ifTrueColor},
        {65536, 65536, ifTrueColor},    // 12 GiB
        {46341, 46341, ifGray256},      // just above 2^31 - 1 bytes
        {32, 536870912, ifBlackWhite},  // 4 bytes a row, 2^31 bytes
        {INT32_MAX, 1, ifTrueColor},    // the row alone overflows 32 bits
        {1, INT32_MAX, ifBlackWhite},
        {INT32_MAX, INT32_MAX, ifTrueColor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << ImageFormatStr(c.format));
        TDibGraphic g;
        // A valid image with a palette handle comes first, so the failing call has something to
        // let go of.
        g.NewImage(8, 8, ifGray16, nullptr, 200, 200);
        const HPALETTE before = g.GetPaletteHandle();
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(MessageOf<EReviriduError>([&] { g.NewImage(c.width, c.height, c.format, nullptr, 200, 200); }),
                  "CreateDibSection failed");
        // A failed NewImage does not bring the earlier image back: it leaves the object empty but
        // usable.
        expectEmpty(g);
        // The image works again afterwards.
        g.NewImage(2, 2, ifGray256, nullptr, 200, 200);
        g.SetRGB(1, 1, MakeRgb(9, 9, 9));
        EXPECT_EQ(g.GetRGB(1, 1), MakeRgb(9, 9, 9));
    }
}

TEST(DibFailures, FormatOutsideTheEnumeration)
{
    // 6 is the first value after the six formats, and 255 the largest that fits a byte.
    for (const int bad : {6, 7, 200, 255}) {
        SCOPED_TRACE(bad);
        TDibGraphic g;
        g.NewImage(4, 4, ifColor256, nullptr, 200, 200);
        const auto format = static_cast<TImageFormat>(bad);
        EXPECT_EQ(MessageOf<EReviriduError>([&] { g.NewImage(4, 4, format, nullptr, 200, 200); }),
                  "Internal error: Invalid image format");
        // A bad format also costs the earlier image, just as a bad size does.
        expectEmpty(g);
    }
}

TEST(DibResolution, EveryDotsPerInchRoundTrips)
{
    TDibGraphic g;
    // Covers the full 16-bit range. One axis counts up while the other counts down, and as 65535
    // is odd they never hold the same value, so mixed-up axes would show. No image is needed: the
    // setters work on an empty object.
    for (int dpi = 0; dpi <= 65535; ++dpi) {
        g.SetXDotsPerInch(static_cast<uint16_t>(dpi));
        g.SetYDotsPerInch(static_cast<uint16_t>(65535 - dpi));
        ASSERT_EQ(g.GetXDotsPerInch(), dpi);
        ASSERT_EQ(g.GetYDotsPerInch(), 65535 - dpi);
        // Stored as the nearest whole number of pixels per metre.
        const double exact = dpi / 0.0254;
        // An error of half a pixel per metre is only 0.0127 dots per inch, which is why rounding
        // on the way back always finds the original whole number.
        ASSERT_LE(std::fabs(g.GetBitmapInfo().bmiHeader.biXPelsPerMeter - exact), 0.5) << dpi;
    }
}

TEST(DibResolution, KnownValues)
{
    TDibGraphic g;
    g.SetXDotsPerInch(200);
    // 200 / 0.0254 is 7874.016, stored as 7874; read back, 7874 * 0.0254 is 199.9996, which rounds
    // to 200.
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biXPelsPerMeter, 7874);
    EXPECT_EQ(g.GetXDotsPerInch(), 200);
    // The setter takes zero literally, whereas NewImage would replace it with the display's
    // resolution.
    g.SetYDotsPerInch(0);
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biYPelsPerMeter, 0);
    EXPECT_EQ(g.GetYDotsPerInch(), 0);

    g.NewImage(10, 10, ifBlackWhite, nullptr, 204, 196);
    EXPECT_EQ(g.GetXDotsPerInch(), 204);
    EXPECT_EQ(g.GetYDotsPerInch(), 196);
    // 204 / 0.0254 is 8031.496 and rounds down; 196 / 0.0254 is 7716.535 and rounds up.
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biXPelsPerMeter, 8031);
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biYPelsPerMeter, 7717);
}

TEST(DibResolution, ReadingRoundsHalvesToEven)
{
    // 2500 and 7500 pixels per metre are exactly 63.5 and 190.5 dots per inch.
    const struct {
        int32_t ppm;
        int32_t dpi;
    } cases[] = {{2500, 64}, {7500, 190}, {12500, 318}, {7874, 200}, {-7874, -200}};
    // The header is written directly, because the setters cannot produce these values: 63 dots per
    // inch stores 2480 and 64 stores 2520, never 2500.
    ProbeGraphic g;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        g.BitmapInfo.bmiHeader.biXPelsPerMeter = c.ppm;
        g.BitmapInfo.bmiHeader.biYPelsPerMeter = c.ppm;
        EXPECT_EQ(g.GetXDotsPerInch(), c.dpi);
        EXPECT_EQ(g.GetYDotsPerInch(), c.dpi);
    }
}

TEST(DibPixels, SetAndGetRgbExamples)
{
    // Each colour is off the palette, so the stored index shows which entry was picked. Gray 26
    // lies 9 from entry 1 (17) and 8 from entry 2 (34), so index 2 is stored and 34 read back. In
    // true colour the top byte 0xFF is dropped.
    const struct {
        const char* name;
        TImageFormat format;
        TRgb colour;
        int index;  // palette index stored, -1 for true colour
        TRgb readBack;
    } cases[] = {
        {"bw light", ifBlackWhite, MakeRgb(200, 200, 200), 1, 0xFFFFFF},
        {"bw dark", ifBlackWhite, MakeRgb(100, 100, 100), 0, 0x000000},
        {"gray256", ifGray256, MakeRgb(10, 20, 30), 20, MakeRgb(20, 20, 20)},
        {"gray16", ifGray16, MakeRgb(26, 26, 26), 2, MakeRgb(34, 34, 34)},
        {"color16", ifColor16, MakeRgb(250, 90, 80), 12, MakeRgb(255, 85, 85)},
        {"color256", ifColor256, MakeRgb(0, 65, 250), 55, MakeRgb(0, 65, 255)},
        {"true colour keeps three bytes", ifTrueColor, 0xFF123456u, -1, 0x00123456u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDibGraphic g;
        g.NewImage(9, 3, c.format, nullptr, 200, 200);
        if (c.format == ifBlackWhite)
            g.SetRGB(5, 1, CWhiteRgb);  // so that the dark case visibly clears it
        g.SetRGB(5, 1, c.colour);
        EXPECT_EQ(g.GetRGB(5, 1), c.readBack);
        if (c.index >= 0) {
            EXPECT_EQ(g.GetPaletteIndex(5, 1), c.index);
        }
        // Nothing else of the pixels changed.
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 9; ++x) {
                if (x != 5 || y != 1) {
                    // Untouched pixels hold index 0, which is black in the default palettes, so
                    // zero is expected in each format.
                    ASSERT_EQ(g.GetRGB(x, y), 0u) << x << "," << y;
                }
            }
        }
    }
}

TEST(DibPixels, RowsLieBottomUp)
{
    TDibGraphic g;
    g.NewImage(2, 3, ifTrueColor, nullptr, 200, 200);
    g.SetRGB(1, 0, MakeRgb(0xAA, 0xBB, 0xCC));  // top row
    // Row 0 of three starts after two full rows. Pixel 1 begins at byte 3, and its bytes run blue,
    // green, red.
    const uint8_t* last = g.GetBits() + 2 * g.GetBytesPerLine();
    EXPECT_EQ(last[3], 0xCC);
    EXPECT_EQ(last[4], 0xBB);
    EXPECT_EQ(last[5], 0xAA);

    g.NewImage(16, 2, ifBlackWhite, nullptr, 200, 200);
    g.SetPaletteIndex(0, 1, 1);  // bottom row: first in memory
    g.SetPaletteIndex(9, 0, 1);
    EXPECT_EQ(g.GetBits()[0], 0x80);
    // The leftmost pixel is the highest bit of a byte. Pixel 9 falls in byte 1 as its second bit,
    // 0x80 >> 1 = 0x40, and the top row is the second one in memory.
    EXPECT_EQ(g.GetBits()[g.GetBytesPerLine() + 1], 0x40);
}

TEST(DibPixels, PaletteIndexOperations)
{
    TDibGraphic g;
    g.NewImage(3, 3, ifTrueColor, nullptr, 200, 200);
    EXPECT_EQ(MessageOf<EReviriduError>([&] { g.GetPaletteIndex(0, 0); }), "The image does not have a palette");
    EXPECT_EQ(MessageOf<EReviriduError>([&] { g.SetPaletteIndex(0, 0, 1); }), "The image does not have a palette");
    // The refused write has left the pixel as it was.
    EXPECT_EQ(g.GetRGB(0, 0), 0u);

    g.NewImage(3, 3, ifBlackWhite, nullptr, 200, 200);
    // Any index other than 0 sets the bit. 2 and 128 have a clear lowest bit, so code that kept
    // just that bit would store 0 for them.
    for (const int index : {1, 2, 128, 255}) {
        g.SetPaletteIndex(2, 2, static_cast<uint8_t>(index));
        EXPECT_EQ(g.GetPaletteIndex(2, 2), 1) << index;
        g.SetPaletteIndex(2, 2, 0);
        EXPECT_EQ(g.GetPaletteIndex(2, 2), 0);
    }

    g.NewImage(3, 1, ifColor16, nullptr, 200, 200);
    g.SetPaletteIndex(0, 0, 9);
    // Shares a byte with pixel 0, so writing it must leave the other half alone; the next check
    // reads 9 again.
    g.SetPaletteIndex(1, 0, 15);
    EXPECT_EQ(g.GetPaletteIndex(0, 0), 9);
    EXPECT_EQ(g.GetPaletteIndex(1, 0), 15);
    EXPECT_EQ(g.GetRGB(0, 0), MakeRgb(85, 85, 255));
}

// A palette record allocated at its exact size, as callers may hand it.
TMaxLogPalette* exactPalette(std::initializer_list<TRgb> colours)
{
    const size_t n = colours.size();
    // Four bytes of version and count, then four per colour: 12 bytes for two colours. Copying a
    // whole TMaxLogPalette from it would read far beyond the block. The caller releases it with
    // std::free.
    auto* p = static_cast<TMaxLogPalette*>(std::malloc(4 + 4 * n));
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    bytes[0] = 0;  // version deliberately wrong: the image sets its own
    bytes[1] = 0;
    // The count is written low byte first, as a 16-bit field lies in memory on a little-endian
    // machine.
    bytes[2] = static_cast<uint8_t>(n);
    bytes[3] = static_cast<uint8_t>(n >> 8);
    size_t i = 0;
    for (const TRgb c : colours) {
        uint8_t* e = bytes + 4 + 4 * i++;
        // A TRgb is 0xRRGGBB, while an entry starts with red, so the bytes are taken from the top
        // down.
        e[0] = static_cast<uint8_t>(c >> 16);
        e[1] = static_cast<uint8_t>(c >> 8);
        e[2] = static_cast<uint8_t>(c);
        e[3] = 0;
    }
    return p;
}

TEST(DibPalette, ShortCallerPaletteIsCopiedAndMayBeReleased)
{
    TDibGraphic g;
    TMaxLogPalette* p = exactPalette({0x102030, 0xF0E0D0});
    g.NewImage(4, 2, ifGray256, p, 200, 200);
    // Overwrites the 12 bytes before freeing them, so an image that still pointed at the caller's
    // record would show 0xEE instead of the colours.
    std::memset(p, 0xEE, 12);
    std::free(p);

    const TMaxLogPalette& own = *g.GetPalettePtr();
    EXPECT_EQ(own.palVersion, 768);
    EXPECT_EQ(own.palNumEntries, 2);
    EXPECT_TRUE(isZero(&own.palPalEntry[2], sizeof(TPaletteEntry) * 254));
    EXPECT_EQ(g.GetBitmapInfo().bmiHeader.biClrUsed, 2u);
    EXPECT_TRUE(isZero(&g.GetBitmapInfo().bmiColors[2], sizeof(TRgbQuad) * 254));

    // The converter chooses only among the two entries.
    g.SetRGB(0, 0, 0x000000);
    // White is not in the palette; the nearer of the two entries is 0xF0E0D0 at index 1, and that
    // is what GetRGB returns below.
    g.SetRGB(1, 0, 0xFFFFFF);
    EXPECT_EQ(g.GetPaletteIndex(0, 0), 0);
    EXPECT_EQ(g.GetPaletteIndex(1, 0), 1);
    EXPECT_EQ(g.GetRGB(1, 0), 0xF0E0D0u);
    // An index beyond the entries reads as black.
    g.SetPaletteIndex(2, 1, 7);
    EXPECT_EQ(g.GetPaletteIndex(2, 1), 7);
    EXPECT_EQ(g.GetRGB(2, 1), CBlackRgb);
}

TEST(DibPalette, HandleIsMadeOnceFrozenAndDiscardedByNewImage)
{
    TDibGraphic g;
    g.NewImage(4, 4, ifGray16, nullptr, 200, 200);
    const HPALETTE first = g.GetPaletteHandle();
    ASSERT_NE(first, nullptr);
    // A second request returns the same handle instead of making another.
    EXPECT_EQ(g.GetPaletteHandle(), first);
    EXPECT_EQ(std::memcmp(first, pGray16Palette, 4 + 4 * 16), 0);

    // Changing the palette through its pointer leaves the handle and the colour table.
    g.GetPalettePtr()->palPalEntry[3] = {1, 2, 3, 0};
    // Gray 3 of 16 is 3 * 17 = 51. The handle and the colour table were filled earlier from the
    // palette and do not follow later edits to it.
    EXPECT_EQ(g.GetPaletteHandle()->palPalEntry[3].peRed, 51);
    EXPECT_EQ(g.GetBitmapInfo().bmiColors[3].rgbRed, 51);

    TMaxLogPalette* p = exactPalette({0x112233, 0x445566});
    g.NewImage(4, 4, ifBlackWhite, p, 200, 200);
    std::free(p);
    const HPALETTE second = g.GetPaletteHandle();
    ASSERT_NE(second, nullptr);
    // The new handle is recognised by its contents and not by its address, since a new allocation
    // may land where the old one was.
    EXPECT_EQ(second->palNumEntries, 2);
    EXPECT_EQ(second->palPalEntry[1].peRed, 0x44);

    g.NewImage(4, 4, ifTrueColor, nullptr, 200, 200);
    EXPECT_EQ(g.GetPaletteHandle(), nullptr);
}

TEST(DibLifecycle, ClearIsIdempotentAndKeepsFormatAndPalette)
{
    TDibGraphic g;
    expectEmpty(g);
    g.Clear();
    expectEmpty(g);
    EXPECT_EQ(g.GetImageFormat(), ifBlackWhite);

    g.NewImage(5, 5, ifColor16, nullptr, 200, 200);
    // Makes the handle, so that Clear meets an image that has one.
    g.GetPaletteHandle();
    g.Clear();
    expectEmpty(g);
    g.Clear();
    expectEmpty(g);
    // Format and palette outlive Clear, even though the header and colour table are zeroed.
    EXPECT_EQ(g.GetImageFormat(), ifColor16);
    EXPECT_EQ(std::memcmp(g.GetPalettePtr(), pColor16Palette, 4 + 4 * 16), 0);
}

TEST(DibLifecycle, DimensionsChangeOnlyThroughNewImage)
{
    TDibGraphic g;
    g.NewImage(6, 4, ifGray256, nullptr, 200, 200);
    // Compared letter for letter, so the wording here must stay as the class has it.
    const char* expected = "Dimensions must be change with the NewImage method";
    EXPECT_EQ(MessageOf<EReviriduError>([&] { g.SetWidth(10); }), expected);
    EXPECT_EQ(MessageOf<EReviriduError>([&] { g.SetHeight(10); }), expected);
    // The refused setters have changed nothing.
    EXPECT_EQ(g.GetWidth(), 6);
    EXPECT_EQ(g.GetHeight(), 4);
}

TEST(DibStreams, BaseHooks)
{
    UntouchableStream stream;
    ProbeGraphic g;
    g.NewImage(3, 3, ifGray256, nullptr, 200, 200);
    g.SetPaletteIndex(1, 1, 77);

    EXPECT_EQ(g.GetImageCount(stream), 1);
    // The qualified call bypasses the recording override and reaches the base hook, which must
    // leave both stream and image alone.
    g.TDibGraphic::SingleLoadFromStream(stream, 3);
    g.SaveToStream(stream);
    EXPECT_EQ(g.GetPaletteIndex(1, 1), 77);
    EXPECT_EQ(g.GetWidth(), 3);

    EXPECT_EQ(MessageOf<EReviriduError>([&] { g.AppendToStream(stream); }),
              "The TDibGraphic format does not support multiple images");
    EXPECT_EQ(g.GetPaletteIndex(1, 1), 77);
    // The same failure from a class with another name; only that name differs in the message.
    NamedGraphic named;
    EXPECT_EQ(MessageOf<EReviriduError>([&] { named.AppendToStream(stream); }),
              "The TFooGraphic format does not support multiple images");

    EXPECT_EQ(g.ImageToLoad, 1);
    // The public call passes ImageToLoad to the virtual SingleLoadFromStream: first the default 1,
    // then the 4 set below.
    g.LoadFromStream(stream);
    EXPECT_EQ(g.loadedFrom, &stream);
    EXPECT_EQ(g.loadedNumber, 1);
    g.ImageToLoad = 4;
    g.LoadFromStream(stream);
    EXPECT_EQ(g.loadedNumber, 4);
}

}  // namespace
