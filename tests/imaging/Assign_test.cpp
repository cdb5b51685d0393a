// Tests of copying page images: Assign from another page image, nil or an empty one, and AssignTo.
#include "imaging/EnDiGrph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies page images with Assign and AssignTo and compares size, format, header, colour table,
// pixel bytes, palette and resolution with the source. CountingGraphic shows which virtual methods
// a copy passes through, fillPattern gives the source telling pixels, and sameImage does the byte
// comparison. The tests also settle what a copy leaves alone, such as handlers and loading
// options, and what happens with a null, empty or identical source.
constexpr TImageFormat kAllFormats[] = {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor};

// A derived class that counts the NewImage calls reaching it through the virtual slot.
class CountingGraphic : public TDibGraphic {
public:
    void NewImage(int32_t width, int32_t height, TImageFormat format, const TMaxLogPalette* palette,
                  uint16_t xDotsPerInch, uint16_t yDotsPerInch) override
    {
        // The base runs first, so a call that throws is not counted.
        TDibGraphic::NewImage(width, height, format, palette, xDotsPerInch, yDotsPerInch);
        ++newImageCalls;
    }
    void Assign(const TDibGraphic* source) override
    {
        TDibGraphic::Assign(source);
        ++assignCalls;
    }
    int newImageCalls = 0;
    int assignCalls = 0;
};

// A picture in which neighbouring pixels differ, so a copy that drops or shifts
// anything shows.
void fillPattern(TDibGraphic& g)
{
    const int32_t w = g.GetWidth();
    const int32_t h = g.GetHeight();
    // The number of indices the format can hold, so that the pattern wraps inside it. At x = 1, y
    // = 0 the formula gives 8: index 0 in black and white, 8 with 16 or 256 colours. In black and
    // white the result is a chequerboard.
    const int modulus = g.GetImageFormat() == ifBlackWhite ? 2 : (GetBitDepth(g.GetImageFormat()) == 4 ? 16 : 256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (g.GetImageFormat() == ifTrueColor)
                g.SetRGB(x, y,
                         MakeRgb(static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 11 + 5),
                                 static_cast<uint8_t>(x ^ (y * 3))));
            else
                g.SetPaletteIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3 + 1) % modulus));
        }
}

TMaxLogPalette shortPalette(int entries)
{
    // Starts zeroed, so the slots after the given entries stay zero. Red falls by one per entry,
    // which makes each colour distinct; entry 7 is (248, 63, 22). The count must not exceed the
    // 256 slots.
    TMaxLogPalette p{};
    p.palVersion = 768;
    p.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i)
        p.palPalEntry[i] = TPaletteEntry{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 9),
                                         static_cast<uint8_t>(i * 3 + 1), 0};
    return p;
}

::testing::AssertionResult sameImage(const TDibGraphic& a, const TDibGraphic& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return ::testing::AssertionFailure() << "size differs";
    if (a.GetImageFormat() != b.GetImageFormat())
        return ::testing::AssertionFailure() << "format differs";
    // The header holds the pixels per metre too, so a difference in resolution also ends here.
    if (std::memcmp(&a.GetBitmapInfo(), &b.GetBitmapInfo(), sizeof(TBitmapInfo)) != 0)
        return ::testing::AssertionFailure() << "header or colour table differs";
    // Equal headers were established above, so the size of one image holds for both. The padding
    // at the row ends is compared as well.
    if (std::memcmp(a.GetBits(), b.GetBits(), a.GetBitmapInfo().bmiHeader.biSizeImage) != 0)
        return ::testing::AssertionFailure() << "pixel bytes differ";
    return ::testing::AssertionSuccess();
}

TEST(Assign, CopiesEveryFormatThroughTheDerivedNewImage)
{
    for (TImageFormat format : kAllFormats) {
        SCOPED_TRACE(ImageFormatStr(format));
        TDibGraphic source;
        // A width of 13 fills no byte evenly at 1 or 4 bits a pixel and needs row padding in true
        // colour (39 bytes become 40), so errors at the row end show. The two resolutions differ
        // to reveal swapped axes.
        source.NewImage(13, 5, format, nullptr, 204, 196);
        fillPattern(source);
        source.AnimationDelay = 70;

        CountingGraphic copy;
        copy.NewImage(2, 2, ifTrueColor, nullptr, 300, 300);  // replaced entirely
        // Forgets the call made by the setup, so that only those made by Assign are counted.
        copy.newImageCalls = 0;
        copy.Assign(&source);

        EXPECT_EQ(copy.newImageCalls, 1);
        EXPECT_TRUE(sameImage(copy, source));
        EXPECT_EQ(copy.GetXDotsPerInch(), 204);
        EXPECT_EQ(copy.GetYDotsPerInch(), 196);
        EXPECT_EQ(copy.AnimationDelay, 70);
        // The palette record is separate from the colour table that sameImage compares, so it
        // needs its own check.
        EXPECT_EQ(std::memcmp(copy.GetPalettePtr(), source.GetPalettePtr(), sizeof(TMaxLogPalette)), 0);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 13; ++x)
                ASSERT_EQ(copy.GetRGB(x, y), source.GetRGB(x, y)) << x << "," << y;
    }
}

TEST(Assign, KeepsAShortPaletteAtItsSize)
{
    TMaxLogPalette palette = shortPalette(20);
    TDibGraphic source;
    source.NewImage(4, 3, ifColor256, &palette, 100, 100);
    // Index 19 is the last of the 20 entries, colour (236, 171, 58); a palette cut short would
    // lose it.
    source.SetPaletteIndex(3, 2, 19);

    TDibGraphic copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.GetPalettePtr()->palNumEntries, 20);
    EXPECT_EQ(copy.GetBitmapInfo().bmiHeader.biClrUsed, 20u);
    EXPECT_EQ(copy.GetRGB(3, 2), MakeRgb(255 - 19, 19 * 9, 19 * 3 + 1));
    // The copy's converter searches only those entries.
    copy.SetRGB(0, 0, MakeRgb(255 - 7, 7 * 9, 7 * 3 + 1));
    EXPECT_EQ(copy.GetPaletteIndex(0, 0), 7);
}

TEST(Assign, AResolutionOfZeroStaysZero)
{
    // NewImage puts the display's resolution in place of a zero. With this provider, a copy that
    // merely handed the zeros to NewImage would read 120 and 144.
    SetDisplayDpiProvider([](int32_t& x, int32_t& y) {
        x = 120;
        y = 144;
    });
    TDibGraphic source;
    source.NewImage(3, 3, ifGray16, nullptr, 200, 200);
    // Zero has to be set afterwards, because NewImage would not have left it at zero.
    source.SetXDotsPerInch(0);
    source.SetYDotsPerInch(0);
    TDibGraphic copy;
    copy.Assign(&source);
    // The provider is shared by all images in the process, so it is reset before later tests can
    // see it.
    SetDisplayDpiProvider(nullptr);
    EXPECT_EQ(copy.GetXDotsPerInch(), 0);
    EXPECT_EQ(copy.GetYDotsPerInch(), 0);
    EXPECT_EQ(copy.GetBitmapInfo().bmiHeader.biXPelsPerMeter, 0);
}

TEST(Assign, FromNilOrAnEmptyImageLeavesTheImageEmpty)
{
    TDibGraphic empty;
    const TDibGraphic* sources[] = {nullptr, &empty};
    for (const TDibGraphic* source : sources) {
        SCOPED_TRACE(source ? "empty image" : "nil");
        CountingGraphic g;
        // The target starts with a real image, which shows that Assign discards the old content
        // rather than finding nothing to do.
        g.NewImage(6, 4, ifColor16, nullptr, 0, 0);
        g.newImageCalls = 0;
        g.Assign(source);
        EXPECT_TRUE(g.GetEmpty());
        EXPECT_EQ(g.GetWidth(), 0);
        EXPECT_EQ(g.GetBits(), nullptr);
        // Emptying must not go through NewImage, which rejects a size of 0 by 0.
        EXPECT_EQ(g.newImageCalls, 0);
    }
}

TEST(Assign, LeavesFramesLoadingAndNotificationsAlone)
{
    TDibGraphic source;
    source.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
    source.SetMultiLoad(true);
    // Differs from the default of 1, so a copied value would be noticed below.
    source.ImageToLoad = 3;
    int sourceDraws = 0;
    source.OnAfterDraw = [&](TDibGraphic&) { ++sourceDraws; };

    TDibGraphic copy;
    int copyChanges = 0;
    copy.OnChange = [&](TDibGraphic&) { ++copyChanges; };
    copy.Assign(&source);
    EXPECT_FALSE(copy.GetMultiLoad());
    EXPECT_EQ(copy.ImageToLoad, 1);
    EXPECT_FALSE(static_cast<bool>(copy.OnAfterDraw));
    EXPECT_EQ(copyChanges, 0);  // copying is not a change notification
    EXPECT_EQ(copy.GetFrameCount(), 0);
    EXPECT_EQ(copy.GetCurrentFrame(), -1);
}

TEST(Assign, ToItselfKeepsTheImage)
{
    TDibGraphic g;
    g.NewImage(9, 7, ifGray256, nullptr, 150, 150);
    fillPattern(g);
    // A separate copy taken beforehand; comparing g with itself afterwards would prove nothing.
    TDibGraphic before;
    before.Assign(&g);

    // Would lose the pixels if Assign released the target before reading the source.
    g.Assign(&g);
    EXPECT_TRUE(sameImage(g, before));
}

TEST(AssignTo, FillsAPageImageOfAnotherClassThroughItsAssign)
{
    TMaxLogPalette palette = shortPalette(16);
    TDibGraphic source;
    source.NewImage(11, 3, ifColor16, &palette, 72, 300);
    fillPattern(source);

    CountingGraphic destination;
    source.AssignTo(destination);
    // AssignTo hands the work to the destination's virtual Assign, which in turn makes the image
    // with one NewImage call, so a derived class sees both.
    EXPECT_EQ(destination.assignCalls, 1);
    EXPECT_EQ(destination.newImageCalls, 1);
    EXPECT_TRUE(sameImage(destination, source));
    EXPECT_EQ(destination.GetXDotsPerInch(), 72);
    EXPECT_EQ(destination.GetYDotsPerInch(), 300);
}

}  // namespace
