// Tests of the Qt adapter of the page image: QImage round trips, drawing, clipboard, drawables, timers and services.
#include "imaging/qt/DibQt.h"
#include "tests/support/MessageOf.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPicture>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::MessageOf;

// The tests that loop over the page formats take them from here; a new format has to be added to
// be covered by them.
constexpr TImageFormat kAllFormats[] = {ifBlackWhite, ifGray16, ifGray256, ifColor16, ifColor256, ifTrueColor};

// Gives pixels that vary along both axes, so that swapped rows or columns show up in samePixels.
// The image must already have its size and format.
void fillPattern(TDibGraphic& g)
{
    // The number of palette indices the format can hold: 2, 16 or 256. The cap of 8 bits concerns
    // true colour, which doesn't use the modulus. With 16 entries, x = 5 and y = 2 give 42 % 16 =
    // 10.
    const int modulus = 1 << std::min<int>(GetBitDepth(g.GetImageFormat()), 8);
    for (int32_t y = 0; y < g.GetHeight(); ++y)
        for (int32_t x = 0; x < g.GetWidth(); ++x) {
            if (g.GetImageFormat() == ifTrueColor)
                g.SetRGB(x, y,
                         MakeRgb(static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 11 + 5),
                                 static_cast<uint8_t>(x ^ (y * 3))));
            else
                g.SetPaletteIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3 + 1) % modulus));
        }
}

// QRgb carries alpha in its top byte, above red, green and blue in the order of TRgb. Dropping it
// makes the two comparable.
TRgb rgbOf(QRgb c)
{
    return c & 0xFFFFFF;
}

::testing::AssertionResult samePixels(const TDibGraphic& g, const QImage& q, QPoint at = QPoint(0, 0))
{
    // Walks the area of the page, not that of the bitmap, so the bitmap may be larger but must
    // cover the page from the given point on. Callers that need equal sizes check them separately.
    for (int32_t y = 0; y < g.GetHeight(); ++y)
        for (int32_t x = 0; x < g.GetWidth(); ++x)
            if (rgbOf(q.pixel(at.x() + x, at.y() + y)) != g.GetRGB(x, y))
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": " << std::hex << rgbOf(q.pixel(at.x() + x, at.y() + y))
                       << " instead of " << g.GetRGB(x, y);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult samePixels(const TDibGraphic& a, const TDibGraphic& b)
{
    // Checked first, so that the loops below stay inside both images. The formats may differ,
    // since pixels are compared by colour.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return ::testing::AssertionFailure() << "size differs";
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        for (int32_t x = 0; x < a.GetWidth(); ++x)
            if (a.GetRGB(x, y) != b.GetRGB(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    return ::testing::AssertionSuccess();
}

// Compares channel by channel, a difference equal to the tolerance still passing. The fourth byte
// isn't looked at.
bool near(TRgb a, TRgb b, int tolerance)
{
    // The channels are turned into int before the subtraction; as unsigned numbers a negative
    // difference would wrap to a huge one.
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The 24-bit bitmap has no palette, so even a black-and-white page comes back as true colour; what
// has to survive is the colour of each pixel and the resolution.
TEST(QImageExchange, EveryPageFormatGoesOutAs24BitsAndComesBackPixelExact)
{
    for (TImageFormat format : kAllFormats) {
        SCOPED_TRACE(ImageFormatStr(format));
        TDibGraphic source;
        // A width of 13 fills no whole number of bytes at 1 or 4 bits and needs row padding at 24,
        // which brings out mistakes in the row stride. The two resolutions differ so that swapped
        // axes are noticed.
        source.NewImage(13, 5, format, nullptr, 204, 196);
        fillPattern(source);

        QImage bitmap;
        AssignTo(source, bitmap);
        EXPECT_EQ(bitmap.format(), QImage::Format_RGB888);
        ASSERT_EQ(bitmap.size(), QSize(13, 5));
        EXPECT_TRUE(samePixels(source, bitmap));

        TDibGraphic back;
        AssignFromQImage(back, bitmap);
        EXPECT_EQ(back.GetImageFormat(), ifTrueColor);
        EXPECT_TRUE(samePixels(source, back));
        EXPECT_EQ(back.GetXDotsPerInch(), 204);
        EXPECT_EQ(back.GetYDotsPerInch(), 196);
    }
}

// Unlike AssignTo, ToQImage keeps the indices and the palette. QImage has no 4-bit format, so the
// 16-entry pages travel with 8 bits per pixel, and an indexed bitmap comes back as ifColor256
// whether its colours were greys or not.
TEST(QImageExchange, ThePageImagesOwnKindKeepsItsPalette)
{
    struct Case {
        TImageFormat format;
        QImage::Format qtFormat;
        TImageFormat backFormat;
    };
    const Case cases[] = {
        {ifBlackWhite, QImage::Format_Mono, ifBlackWhite}, {ifGray16, QImage::Format_Indexed8, ifColor256},
        {ifColor16, QImage::Format_Indexed8, ifColor256},  {ifGray256, QImage::Format_Indexed8, ifColor256},
        {ifColor256, QImage::Format_Indexed8, ifColor256}, {ifTrueColor, QImage::Format_BGR888, ifTrueColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ImageFormatStr(c.format));
        TDibGraphic source;
        source.NewImage(9, 3, c.format, nullptr, 300, 300);
        fillPattern(source);

        const QImage own = ToQImage(source);
        EXPECT_EQ(own.format(), c.qtFormat);
        EXPECT_TRUE(samePixels(source, own));

        TDibGraphic back;
        AssignFromQImage(back, own);
        EXPECT_EQ(back.GetImageFormat(), c.backFormat);
        EXPECT_TRUE(samePixels(source, back));
        EXPECT_EQ(back.GetXDotsPerInch(), 300);
        if (c.format != ifTrueColor) {
            const TMaxLogPalette& p = *source.GetPalettePtr();
            const TMaxLogPalette& q = *back.GetPalettePtr();
            // A page made from an indexed bitmap takes its entry count from the bitmap's colour
            // table, whereas a black-and-white page has two.
            EXPECT_EQ(q.palNumEntries, c.format == ifBlackWhite ? 2 : own.colorCount());
            // Goes through the entries of the source, since the page that came back may have more.
            // The four bytes compared are the three channels and peFlags.
            for (int i = 0; i < p.palNumEntries; ++i)
                ASSERT_EQ(std::memcmp(&p.palPalEntry[i], &q.palPalEntry[i], 4), 0) << "entry " << i;
        }
    }
}

// A bitmap of the given Qt format with a pattern in it; 1- and 8-bit indexed
// ones with a colour table of their own.
QImage bitmapOf(QImage::Format format)
{
    // At 1 bit per pixel, 11 pixels end in the middle of the second byte.
    const int w = 11;
    const int h = 4;
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8) {
        QImage q(w, h, format);
        const bool mono = format != QImage::Format_Indexed8;
        // Neither table is plain black and white or grey, so an import that ignored the table and
        // used a default palette would give wrong colours. The 8-bit one has just five entries,
        // fewer than the depth allows.
        q.setColorTable(
            mono ? QList<QRgb>{qRgb(200, 10, 10), qRgb(10, 10, 200)}
                 : QList<QRgb>{qRgb(1, 2, 3), qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250), qRgb(90, 90, 90)});
        // In indexed formats setPixel takes an index into the table, not a colour; the modulus
        // keeps it below the table's size of 2 or 5.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                q.setPixel(x, y, static_cast<uint>((x + 2 * y) % (mono ? 2 : 5)));
        return q;
    }
    // The other formats are painted in 32 bits and then converted. Those with fewer bits lose
    // precision here, so a test must compare with the returned bitmap and not with this formula.
    QImage rgb(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.setPixel(x, y, qRgb(x * 23, y * 60 + 7, (x * y * 13) & 0xFF));
    return rgb.convertToFormat(format);
}

TEST(QImageExchange, EveryBitmapFormatComesInPixelExact)
{
    struct Case {
        QImage::Format format;
        TImageFormat expected;
        // The entry count the page should end up with: that of the colour table for indexed
        // bitmaps, 256 for 8-bit greys, 0 for true colour, where GetPalettePtr still has to give a
        // palette to read.
        int paletteEntries;
    };
    const Case cases[] = {
        {QImage::Format_Mono, ifBlackWhite, 2},
        {QImage::Format_MonoLSB, ifBlackWhite, 2},
        {QImage::Format_Indexed8, ifColor256, 5},
        {QImage::Format_Grayscale8, ifColor256, 256},
        {QImage::Format_RGB16, ifTrueColor, 0},
        {QImage::Format_RGB555, ifTrueColor, 0},
        {QImage::Format_RGB444, ifTrueColor, 0},
        {QImage::Format_RGB666, ifTrueColor, 0},
        {QImage::Format_RGB888, ifTrueColor, 0},
        {QImage::Format_BGR888, ifTrueColor, 0},
        {QImage::Format_RGB32, ifTrueColor, 0},
        {QImage::Format_ARGB32, ifTrueColor, 0},
        {QImage::Format_ARGB32_Premultiplied, ifTrueColor, 0},
        {QImage::Format_RGBX8888, ifTrueColor, 0},
        {QImage::Format_RGBA8888, ifTrueColor, 0},
        {QImage::Format_RGB30, ifTrueColor, 0},
    };
    for (const Case& c : cases) {
        const QImage source = bitmapOf(c.format);
        SCOPED_TRACE(::testing::Message()
                     << "Qt format " << static_cast<int>(c.format) << ", depth " << source.depth());
        TDibGraphic g;
        AssignFromQImage(g, source);
        EXPECT_EQ(g.GetImageFormat(), c.expected);
        EXPECT_EQ(g.GetPalettePtr()->palNumEntries, c.paletteEntries);
        ASSERT_EQ(g.GetWidth(), source.width());
        ASSERT_EQ(g.GetHeight(), source.height());
        EXPECT_TRUE(samePixels(g, source));

        // The second leg: what came in must also go out unchanged, whatever page format the first
        // leg chose.
        QImage out;
        AssignTo(g, out);
        EXPECT_TRUE(samePixels(g, out));
    }
}

// Both refusals have to come before the page is touched, which the checks at the end show: it is
// still two pixels wide and ifGray16.
TEST(QImageExchange, RefusesWhatItCannotTakeAndKeepsTheImage)
{
    TDibGraphic g;
    g.NewImage(2, 2, ifGray16, nullptr, 0, 0);
    try {
        AssignFromQImage(g, QImage());
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid bitmap");
    }
    // 64 bits per pixel, a depth that isn't accepted; the message differs from that for a null
    // bitmap.
    QImage wide(3, 3, QImage::Format_RGBX64);
    wide.fill(Qt::red);
    EXPECT_EQ(MessageOf([&] { AssignFromQImage(g, wide); }), "Unsupported bit count");
    EXPECT_EQ(g.GetWidth(), 2);
    EXPECT_EQ(g.GetImageFormat(), ifGray16);
}

// QImage counts dots per metre and the page dots per inch, with 0.0254 m to the inch: 7874 gives
// 199.9996, rounded to 200, and 8031 gives 203.99, rounded to 204.
TEST(QImageExchange, ResolutionTravelsBothWays)
{
    QImage source(4, 4, QImage::Format_RGB32);
    source.fill(Qt::white);
    source.setDotsPerMeterX(7874);
    source.setDotsPerMeterY(8031);
    TDibGraphic g;
    AssignFromQImage(g, source);
    EXPECT_EQ(g.GetXDotsPerInch(), 200);
    EXPECT_EQ(g.GetYDotsPerInch(), 204);

    source.setDotsPerMeterX(2147483647);  // beyond 65535 dots per inch: the display's
    AssignFromQImage(g, source);
    int32_t displayX = 0;
    int32_t displayY = 0;
    GetDisplayDpi(displayX, displayY);
    EXPECT_EQ(g.GetXDotsPerInch(), displayX);

    // Changes the horizontal value alone. 600 dots per inch are 23622.05 per metre, and the
    // vertical 204 still gives 8031.
    g.SetXDotsPerInch(600);
    QImage out;
    AssignTo(g, out);
    EXPECT_EQ(out.dotsPerMeterX(), 23622);
    EXPECT_EQ(out.dotsPerMeterY(), 8031);
}

TEST(QImageExchange, BitmapsAndPackedBitmapsTakeTheResolutionByOneRule)
{
    // 2,500, 7,500, 12,500 and 17,500 pixels per metre are exactly 63.5, 190.5,
    // 317.5 and 444.5 dots per inch: halves go to the even neighbour.
    const struct {
        int32_t pelsPerMeter;
        // 2580137 per metre is 65535.48 dots per inch and still fits, 2580138 is 65535.51 and
        // rounds out of range. A value that rounds to 0, as 1 does, or a negative one counts as no
        // resolution.
        uint16_t dpi;  // 0: the display's
    } cases[] = {
        {2500, 64}, {7500, 190}, {12500, 318},     {17500, 444}, {7874, 200}, {8031, 204},
        {39, 1},    {1, 0},      {2580137, 65535}, {2580138, 0}, {-7874, 0},
    };
    int32_t displayX = 0;
    int32_t displayY = 0;
    GetDisplayDpi(displayX, displayY);
    // Each number goes three ways, through the conversion itself, a QImage and a packed bitmap,
    // and the answers must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pelsPerMeter);
        EXPECT_EQ(PelsPerMeterToDpi(c.pelsPerMeter), c.dpi);
        // PelsPerMeterToDpi reports 0 for an unusable value; it is the importing code that puts
        // the display's resolution in its place.
        const int32_t expected = c.dpi != 0 ? c.dpi : displayX;

        QImage bitmap(1, 1, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
        bitmap.setDotsPerMeterX(c.pelsPerMeter);
        TDibGraphic fromBitmap;
        AssignFromQImage(fromBitmap, bitmap);
        EXPECT_EQ(fromBitmap.GetXDotsPerInch(), expected);

        TBitmapInfoHeader h{};
        h.biSize = 40;
        h.biWidth = 1;
        h.biHeight = 1;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biXPelsPerMeter = c.pelsPerMeter;
        // The header is followed directly by the one pixel, 3 bytes padded to 4, as rows of a
        // packed bitmap are. At 24 bits no colour table stands between them.
        std::vector<uint8_t> block(sizeof h + 4, 0xFF);
        std::memcpy(block.data(), &h, sizeof h);
        TDibGraphic fromPacked;
        fromPacked.AssignFromDIBHandle(block.data(), block.size());
        EXPECT_EQ(fromPacked.GetXDotsPerInch(), expected);
    }
}

TEST(QImageExchange, AnEmptyPageGivesANullBitmap)
{
    TDibGraphic g;
    // Starts as a valid bitmap, so that a null one afterwards can only come from the assignment.
    QImage out(3, 3, QImage::Format_RGB32);
    AssignTo(g, out);
    EXPECT_TRUE(out.isNull());
    EXPECT_TRUE(ToQImage(g).isNull());
}

// A flat background in a colour of its own; the drawing tests recognise untouched pixels by it.
QImage canvas(int w, int h)
{
    QImage target(w, h, QImage::Format_RGB32);
    target.fill(qRgb(0x12, 0x34, 0x56));
    return target;
}

TEST(Draw, ARectangleOfTheImagesSizeCopiesItUnscaledThere)
{
    for (TImageFormat format : kAllFormats) {
        SCOPED_TRACE(ImageFormatStr(format));
        TDibGraphic g;
        g.NewImage(13, 7, format, nullptr, 0, 0);
        fillPattern(g);
        int afterDraw = 0;
        // Counts the notifications and checks that the sender is the image itself and not a copy.
        g.OnAfterDraw = [&](TDibGraphic& sender) {
            EXPECT_EQ(&sender, &g);
            ++afterDraw;
        };

        QImage target = canvas(40, 30);
        {
            // The painter lives in its own block because it must have finished before the target's
            // pixels are read.
            QPainter painter(&target);
            Draw(g, painter, QRect(10, 5, 13, 7));
            EXPECT_FALSE(painter.testRenderHint(QPainter::SmoothPixmapTransform));  // left as it was
        }
        EXPECT_EQ(afterDraw, 1);
        EXPECT_TRUE(samePixels(g, target, QPoint(10, 5)));
        // The rectangle covers x 10 to 22 and y 5 to 11. These are the nearest points to the left,
        // above, to the right, below and at the lower right corner.
        const QPoint outside[] = {{9, 5}, {10, 4}, {23, 5}, {10, 12}, {23, 12}};
        for (QPoint p : outside)
            EXPECT_EQ(target.pixel(p), qRgb(0x12, 0x34, 0x56)) << p.x() << "," << p.y();
    }
}

// The samples are compared with what the page holds and not with the colours put in: a 16-colour
// page has no pure red and can only store one of its palette's colours.
TEST(Draw, ARectangleOfAnotherSizeGetsTheWholeImageStretched)
{
    // Blocks of 2 x 2 pixels, so that samples inside a block are exact even where
    // paletted pages are scaled smoothly.
    const TRgb blocks[2][2] = {{MakeRgb(255, 0, 0), MakeRgb(0, 0, 255)}, {MakeRgb(0, 255, 0), MakeRgb(255, 255, 255)}};
    for (TImageFormat format : {ifTrueColor, ifColor256, ifColor16}) {
        SCOPED_TRACE(ImageFormatStr(format));
        TDibGraphic g;
        g.NewImage(4, 4, format, nullptr, 0, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                g.SetRGB(x, y, blocks[y / 2][x / 2]);
        int afterDraw = 0;
        g.OnAfterDraw = [&](TDibGraphic&) { ++afterDraw; };
        // Smooth scaling of paletted pages rounds in fixed point; true colour is
        // stretched to the nearest pixel, exactly.
        const int tolerance = format == ifTrueColor ? 0 : 2;

        struct Stretch {
            QRect rect;
            int sx, sy;  // scale across and down
        };
        for (const Stretch& s : {Stretch{QRect(3, 2, 8, 8), 2, 2}, Stretch{QRect(0, 1, 12, 8), 3, 2}}) {
            QImage target = canvas(20, 12);
            {
                QPainter painter(&target);
                Draw(g, painter, s.rect);
            }
            // A block of 2 source pixels is 2 * sx wide and 2 * sy high on the target. The samples
            // stay one pixel off its edges, where smoothing may mix neighbours: at a scale of 3
            // the block has columns 0 to 5, and 1 and 4 are taken.
            for (int by = 0; by < 2; ++by)
                for (int bx = 0; bx < 2; ++bx)
                    for (int dy : {1, 2})
                        for (int dx : {1, 2 * s.sx - 2}) {
                            const int x = s.rect.left() + bx * 2 * s.sx + dx;
                            const int y = s.rect.top() + by * 2 * s.sy + dy;
                            ASSERT_TRUE(near(rgbOf(target.pixel(x, y)), g.GetRGB(2 * bx, 2 * by), tolerance))
                                << x << "," << y << ": " << std::hex << rgbOf(target.pixel(x, y));
                        }
            // QRect::right and bottom give the last column and row inside, so one more is the
            // first outside.
            EXPECT_EQ(target.pixel(s.rect.right() + 1, s.rect.top()), qRgb(0x12, 0x34, 0x56));
            EXPECT_EQ(target.pixel(s.rect.left(), s.rect.bottom() + 1), qRgb(0x12, 0x34, 0x56));
        }
        // One notification for each of the two rectangles; the handler stays in place across both
        // draws.
        EXPECT_EQ(afterDraw, 2);
    }
}

// A listener to OnAfterDraw must not depend on pixels having been painted: it is called once here
// too, while the background stays as it was.
TEST(Draw, AnEmptyImagePaintsNothingButStillNotifies)
{
    TDibGraphic g;
    int afterDraw = 0;
    g.OnAfterDraw = [&](TDibGraphic&) { ++afterDraw; };
    QImage target = canvas(4, 4);
    {
        QPainter painter(&target);
        Draw(g, painter, QRect(0, 0, 4, 4));
    }
    EXPECT_EQ(afterDraw, 1);
    EXPECT_EQ(target.pixel(2, 2), qRgb(0x12, 0x34, 0x56));
}

TEST(Drawables, AreDrawnOntoABlackTrueColourPage)
{
    TDibGraphic g;
    g.NewImage(2, 2, ifBlackWhite, nullptr, 0, 0);
    // The old size and format are replaced. The callback gets a painter and a rectangle at the
    // origin in the requested size, and whatever it doesn't paint stays black.
    AssignFromDrawable(g, 5, 4, [](QPainter& painter, const QRect& rect) {
        EXPECT_EQ(rect, QRect(0, 0, 5, 4));
        painter.fillRect(QRect(1, 1, 2, 2), QColor(250, 20, 30));
    });
    EXPECT_EQ(g.GetImageFormat(), ifTrueColor);
    ASSERT_EQ(g.GetWidth(), 5);
    EXPECT_EQ(g.GetRGB(1, 1), MakeRgb(250, 20, 30));
    EXPECT_EQ(g.GetRGB(2, 2), MakeRgb(250, 20, 30));
    EXPECT_EQ(g.GetRGB(0, 0), CBlackRgb);
    EXPECT_EQ(g.GetRGB(3, 3), CBlackRgb);
    EXPECT_EQ(g.GetRGB(4, 1), CBlackRgb);

    QPicture picture;
    {
        // The block ends the painter, which completes the recording; before that the picture
        // couldn't be played back.
        QPainter painter(&picture);
        painter.fillRect(QRect(10, 20, 3, 2), QColor(0, 200, 0));
    }
    // The page takes the size of what was drawn, 3 by 2, and the offset of 10,20 is taken out, so
    // the first painted pixel lands at 0,0.
    AssignFromPicture(g, picture);
    ASSERT_EQ(g.GetWidth(), 3);
    ASSERT_EQ(g.GetHeight(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(g.GetRGB(x, y), MakeRgb(0, 200, 0)) << x << "," << y;
}

// Gives another class name, to show that the message for a QIcon doesn't use it.
class OtherGraphic : public TDibGraphic {
public:
    std::string ClassName() const override { return "TOtherGraphic"; }
};

TEST(AssignTo, AnIconIsRefusedNamingTDibGraphicWhateverTheClass)
{
    OtherGraphic g;
    g.NewImage(2, 2, ifTrueColor, nullptr, 0, 0);
    QIcon icon;
    EXPECT_EQ(MessageOf([&] { AssignTo(g, icon); }), "Cannot assign a TDibGraphic to a QIcon");
    EXPECT_TRUE(icon.isNull());
}

TEST(ClipboardFormat, OnlyBitmapDataIsTaken)
{
    TDibGraphic g;
    g.NewImage(2, 2, ifGray256, nullptr, 0, 0);
    QMimeData text;
    text.setText("no picture");
    QMimeData picture;
    picture.setImageData(bitmapOf(QImage::Format_RGB32));

    // Turns the outcome into a string. Only EInvalidGraphic is caught, so an exception of another
    // type would escape and fail the test.
    const auto loadMessage = [&](uint16_t format, const QMimeData* data) {
        try {
            LoadFromClipboardFormat(g, format, data);
        } catch (const EInvalidGraphic& e) {
            return std::string(e.what());
        }
        return std::string("no EInvalidGraphic");
    };
    EXPECT_EQ(loadMessage(CF_BITMAP, &text), "Unknown clipboard format, 2");
    EXPECT_EQ(loadMessage(CF_BITMAP, nullptr), "Unknown clipboard format, 2");
    // The data does hold a picture here: the format number alone leads to the refusal.
    EXPECT_EQ(loadMessage(8, &picture), "Unknown clipboard format, 8");
    EXPECT_EQ(g.GetWidth(), 2);

    LoadFromClipboardFormat(g, CF_BITMAP, &picture);
    EXPECT_TRUE(samePixels(g, bitmapOf(QImage::Format_RGB32)));

    TDibGraphic empty;
    // Starts at 0 to show that the format is written even when the call throws, that is, before
    // the empty page is found to have no bitmap.
    uint16_t format = 0;
    EXPECT_EQ(MessageOf([&] { SaveToClipboardFormat(empty, format); }), "CopyBitmap: CreateBitmap failed");
    EXPECT_EQ(format, CF_BITMAP);
}

TEST(ClipboardFormat, BlackAndWhiteGoesOutMonochromeEverythingElseIn32Bits)
{
    for (TImageFormat f : kAllFormats) {
        SCOPED_TRACE(ImageFormatStr(f));
        TDibGraphic g;
        g.NewImage(10, 3, f, nullptr, 0, 0);
        fillPattern(g);
        uint16_t format = 0;
        // The caller owns the returned data; CF_BITMAP is reported through the second argument.
        std::unique_ptr<QMimeData> data = SaveToClipboardFormat(g, format);
        EXPECT_EQ(format, CF_BITMAP);
        // The bitmap is stored in a QVariant. Were it of another type, the cast would give a null
        // image and the format check would fail.
        const QImage bitmap = qvariant_cast<QImage>(data->imageData());
        EXPECT_EQ(bitmap.format(), f == ifBlackWhite ? QImage::Format_Mono : QImage::Format_RGB32);
        EXPECT_TRUE(samePixels(g, bitmap));
    }
}

TEST(Clipboard, PagesGoOutAndComeBackThroughTheSystemClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // A trial with text shows whether the clipboard of the platform in use keeps anything; if not,
    // the test is skipped, as a failure would say nothing about the page code.
    clipboard->setText("probe");
    if (clipboard->text() != "probe")
        GTEST_SKIP() << "this platform plugin keeps no clipboard";

    for (TImageFormat f : {ifBlackWhite, ifColor16, ifTrueColor}) {
        SCOPED_TRACE(ImageFormatStr(f));
        TDibGraphic g;
        g.NewImage(9, 4, f, nullptr, 0, 0);
        fillPattern(g);
        CopyToClipboard(g, *clipboard);
        TDibGraphic back;
        AssignFromClipboard(back, *clipboard);
        // The 16-colour page travels as 32 bits and so returns as true colour; just the monochrome
        // one keeps its format.
        EXPECT_EQ(back.GetImageFormat(), f == ifBlackWhite ? ifBlackWhite : ifTrueColor);
        EXPECT_TRUE(samePixels(g, back));
    }

    clipboard->setText("no picture");
    TDibGraphic g;
    try {
        AssignFromClipboard(g, *clipboard);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown clipboard format, 2");
    }
}

// Loads three frames, frame n being n pixels wide, that ask for no delay between them.
class ThreeFrames : public TDibGraphic {
public:
    // Names this class as the object's own, so that instances made through the class are
    // ThreeFrames as well and not plain TDibGraphic objects.
    const TDibGraphicClass& ClassType() const override { return DibGraphicClassOf<ThreeFrames>(); }
    // Neither this nor the loader reads the stream, so the tests can pass an empty one.
    int32_t GetImageCount(TStream&) override { return 3; }
    void SingleLoadFromStream(TStream&, int32_t number) override
    {
        // Frames are numbered from 1. With the number as width, a test can tell from the image
        // alone which frame is in place.
        NewImage(number, 1, ifGray256, nullptr, 0, 0);
        AnimationDelay = 0;
    }
};

// Installs the services before each test of the group and removes them afterwards, so they don't
// stay on for the tests that follow.
class Services : public ::testing::Test {
protected:
    void SetUp() override { InstallDibQtServices(); }
    void TearDown() override { RemoveDibQtServices(); }
};

// Screens may report fractional resolutions, so the expected values are rounded to whole dots.
TEST_F(Services, NewImageTakesThePrimaryScreensResolution)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    TDibGraphic g;
    g.NewImage(1, 1, ifBlackWhite, nullptr, 0, 0);
    EXPECT_EQ(g.GetXDotsPerInch(), std::lround(screen->logicalDotsPerInchX()));
    EXPECT_EQ(g.GetYDotsPerInch(), std::lround(screen->logicalDotsPerInchY()));
}

TEST_F(Services, TheAnimationAdvancesFromTheEventLoop)
{
    ThreeFrames g;
    TMemoryStream none;
    // Comes before the load, so that the load brings in three frames and not one.
    g.SetMultiLoad(true);
    g.LoadFromStream(none);
    ASSERT_EQ(g.GetFrameCount(), 3);
    ASSERT_EQ(g.AnimationDelay, 0);

    g.SetAnimated(true);
    std::vector<int32_t> shown;
    // processEvents returns when nothing is pending, so the loop polls; the limit of 1000 rounds
    // ends it if the animation never moves. A frame is noted only when it differs from the last
    // one noted.
    for (int i = 0; i < 1000 && shown.size() < 3; ++i) {
        QCoreApplication::processEvents();
        if (shown.empty() || shown.back() != g.GetCurrentFrame())
            shown.push_back(g.GetCurrentFrame());
    }
    g.SetAnimated(false);
    // Must be fatal, since the three elements are read next. The image starts at frame 1, so the
    // first step shows 2, then 3, then it wraps to 1.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], 2);
    EXPECT_EQ(shown[1], 3);
    EXPECT_EQ(shown[2], 1);
    // The width is the frame's number, so this shows that the image itself was switched along with
    // the counter.
    EXPECT_EQ(g.GetWidth(), g.GetCurrentFrame());
}

TEST_F(Services, AFrameSwitchHandlesPendingEventsWithTheNewFrameInPlace)
{
    ThreeFrames g;
    TMemoryStream none;
    g.SetMultiLoad(true);
    g.LoadFromStream(none);

    // The -1 would remain if the queued call had not run.
    int32_t widthSeen = -1;
    int32_t frameSeen = -1;
    // A queued call waits for the event loop. The test never processes events itself, so the call
    // can only run from inside SetCurrentFrame, between the change of image and the change of
    // number.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            widthSeen = g.GetWidth();
            frameSeen = g.GetCurrentFrame();
        },
        Qt::QueuedConnection);
    g.SetCurrentFrame(3);
    EXPECT_EQ(widthSeen, 3);
    EXPECT_EQ(frameSeen, 1);  // the number changes last
    EXPECT_EQ(g.GetCurrentFrame(), 3);
}

TEST_F(Services, RunLengthEncodedPackedBitmapsAreDecoded)
{
    // 4 x 2 pixels, 8 bits, four colours; bottom row four of index 1, top row 2 2 3 3.
    const uint8_t rle[] = {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 0, 1};
    // The bytes of an entry run blue, green, red, reserved, so index 1 is red, 2 green and 3 blue.
    const TRgbQuad table[4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    TBitmapInfoHeader h{};
    h.biSize = 40;
    h.biWidth = 4;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = 1;
    h.biSizeImage = sizeof rle;
    // Tells the reader that the table has four entries and not 256: the data starts at 40 + 16 =
    // byte 56.
    h.biClrUsed = 4;
    h.biXPelsPerMeter = 7874;
    h.biYPelsPerMeter = 7874;
    std::vector<uint8_t> block(sizeof h + sizeof table + sizeof rle);
    std::memcpy(block.data(), &h, sizeof h);
    std::memcpy(block.data() + sizeof h, table, sizeof table);
    std::memcpy(block.data() + sizeof h + sizeof table, rle, sizeof rle);

    TDibGraphic g;
    g.AssignFromDIBHandle(block.data(), block.size());
    ASSERT_EQ(g.GetWidth(), 4);
    ASSERT_EQ(g.GetHeight(), 2);
    EXPECT_EQ(g.GetImageFormat(), ifColor256);
    EXPECT_EQ(g.GetXDotsPerInch(), 200);
    const TRgb red = MakeRgb(255, 0, 0);
    const TRgb green = MakeRgb(0, 255, 0);
    const TRgb blue = MakeRgb(0, 0, 255);
    // Listed from the top row down, the reverse of the order in the encoded data.
    const TRgb expected[2][4] = {{green, green, blue, blue}, {red, red, red, red}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(g.GetRGB(x, y), expected[y][x]) << x << "," << y;

    // A compression the bitmap reader does not know (JPEG inside).
    std::vector<uint8_t> jpeg = block;
    const uint32_t jpegCompression = 4;
    // The compression field sits at byte 16 of the header, after the size, width and height of 4
    // bytes each and the planes and bit count of 2 each.
    std::memcpy(jpeg.data() + 16, &jpegCompression, 4);
    EXPECT_EQ(MessageOf([&] { g.AssignFromDIBHandle(jpeg.data(), jpeg.size()); }), "Invalid bitmap");
}

}  // namespace
