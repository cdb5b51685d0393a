// Tests of a page's Group 4 strip taken as stored, and of page images coded as one Group 4 strip, against raw libtiff.
#include "tests/support/TempDir.h"
#include "tests/tiff/TiffTestUtil.h"
#include "tiff/Group4Strip.h"
#include "tiff/TiffPages.h"

#include <tiffio.h>

#include <stdexcept>

using namespace testsupport;
using namespace tifftest;

namespace {

// A bilevel page of diagonal stripes and a frame, 61 pixels wide so that rows end
// inside a byte; 1 is black as a min-is-white file stores it.
PageSpec faxPage(uint16_t compression, uint32_t height = 23)
{
    PageSpec p;
    p.width = 61;
    p.height = height;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.compression = compression;
    if (compression == COMPRESSION_CCITTFAX3)
        p.group3Options = GROUP3OPT_2DENCODING;
    FillPattern(p, [&](uint32_t x, uint32_t y, uint32_t) {
        return x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1 || (x + 2 * y) % 9 < 3 ? 1u : 0u;
    });
    return p;
}

// The stored bytes of strip 0 of page index, as raw libtiff reads them.
std::vector<uint8_t> rawStrip(const std::vector<uint8_t>& tiff, uint32_t index)
{
    TempDir dir;
    const std::string path = dir.filePath("page.tif");
    WriteFileBytes(path, tiff);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t || !TIFFSetDirectory(t, static_cast<uint16_t>(index)))
        throw std::runtime_error("libtiff cannot open the fixture");
    std::vector<uint8_t> bytes(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)));
    const tmsize_t got = TIFFReadRawStrip(t, 0, bytes.data(), static_cast<tmsize_t>(bytes.size()));
    TIFFClose(t);
    if (got != static_cast<tmsize_t>(bytes.size()))
        throw std::runtime_error("libtiff cannot read the strip");
    return bytes;
}

// The page's stored strip read whole: where LocateGroup4Strip says it lies, or
// what it put in order itself.
bool readGroup4Strip(TTiffPageReader& reader, int32_t pageNumber, TGroup4Strip& strip)
{
    if (!reader.LocateGroup4Strip(pageNumber, strip))
        return false;
    if (strip.Source) {
        std::vector<uint8_t>& bytes = strip.Pieces.emplace_back(static_cast<size_t>(strip.Length));
        strip.Source->SetPosition(static_cast<int64_t>(strip.Offset));
        strip.Source->ReadBuffer(bytes.data(), static_cast<int64_t>(strip.Length));
    }
    return true;
}

// A strip's pieces one after another.
std::vector<uint8_t> joined(const TGroup4Strip& strip)
{
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& piece : strip.Pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

struct StripCase {
    const char* name;
    PageSpec page;
    bool passes;
};

}  // namespace

TEST(Group4Strip, ReaderGivesTheStoredStripOfSingleStripGroup4PagesOnly)
{
    auto withRows = [](PageSpec p, uint32_t rows) {
        p.rowsPerStrip = rows;
        return p;
    };
    auto withFill = [](PageSpec p) {
        p.fillOrder = FILLORDER_LSB2MSB;
        return p;
    };
    auto minIsBlack = [](PageSpec p) {
        p.photometric = PHOTOMETRIC_MINISBLACK;
        return p;
    };
    const StripCase cases[] = {
        {"g4-one-strip", faxPage(COMPRESSION_CCITTFAX4), true},
        {"g4-one-strip-fillorder-2", withFill(faxPage(COMPRESSION_CCITTFAX4)), true},
        {"g4-one-strip-minisblack", minIsBlack(faxPage(COMPRESSION_CCITTFAX4)), true},
        {"g4-strips-of-5-rows", withRows(faxPage(COMPRESSION_CCITTFAX4), 5), false},
        {"g3-2d-one-strip", faxPage(COMPRESSION_CCITTFAX3), false},
        {"packbits-one-strip", faxPage(COMPRESSION_PACKBITS), false},
        {"none-one-strip", faxPage(COMPRESSION_NONE), false},
    };
    // The same page stored with FillOrder 1: what every passing case must give.
    const std::vector<uint8_t> expected = rawStrip(BuildTiff({faxPage(COMPRESSION_CCITTFAX4)}), 0);
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The page stands second, behind a page of another kind, so the page is
        // selected within the chain.
        const std::vector<uint8_t> file = BuildTiff({faxPage(COMPRESSION_NONE, 7), c.page});
        TMemoryStream stream;
        loadStream(stream, file);
        TTiffPageReader reader(stream);
        TGroup4Strip strip;
        ASSERT_EQ(readGroup4Strip(reader, 2, strip), c.passes);
        if (c.passes) {
            EXPECT_EQ(strip.Width, 61u);
            EXPECT_EQ(strip.Height, 23u);
            EXPECT_EQ(joined(strip), expected);
        }
        // The reader still loads either page afterwards.
        TTiffGraphic graphic;
        reader.LoadPage(graphic, 1);
        EXPECT_EQ(graphic.GetHeight(), 7);
        reader.LoadPage(graphic, 2);
        EXPECT_EQ(graphic.GetHeight(), 23);
    }
}

TEST(Group4Strip, ResolutionIsTheReadersAndAPageNumberOutsideTheChainRaises)
{
    PageSpec p = faxPage(COMPRESSION_CCITTFAX4);
    p.xResolution = 80.0f;  // dots per centimetre: 203.2 dpi
    p.yResolution = 38.5f;  // 97.79 dpi
    p.resolutionUnit = RESUNIT_CENTIMETER;
    TMemoryStream stream;
    loadStream(stream, BuildTiff({p}));
    TTiffPageReader reader(stream);
    TGroup4Strip strip;
    ASSERT_TRUE(readGroup4Strip(reader, 1, strip));
    TTiffGraphic graphic;
    reader.LoadPage(graphic, 1);
    EXPECT_EQ(strip.XDotsPerInch, 203);
    EXPECT_EQ(strip.YDotsPerInch, 98);
    EXPECT_EQ(graphic.GetXDotsPerInch(), strip.XDotsPerInch);
    EXPECT_EQ(graphic.GetYDotsPerInch(), strip.YDotsPerInch);
    EXPECT_THROW(readGroup4Strip(reader, 2, strip), ETiffError);
    EXPECT_THROW(readGroup4Strip(reader, 0, strip), ETiffError);
}

TEST(Group4Strip, EncoderCodesAPageAsLibtiffWritesItsGroup4Strip)
{
    // Pages read from several codings give the one strip libtiff writes for the
    // picture, also where the height is a single row; the page is left unchanged.
    for (const uint32_t height : {23u, 1u}) {
        SCOPED_TRACE(height);
        const std::vector<uint8_t> expected = rawStrip(BuildTiff({faxPage(COMPRESSION_CCITTFAX4, height)}), 0);
        TGroup4Encoder encoder;
        for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_CCITTFAX3, COMPRESSION_PACKBITS}) {
            SCOPED_TRACE(compression);
            PageSpec p = faxPage(compression, height);
            p.xResolution = 204.0f;
            p.yResolution = 98.0f;
            TMemoryStream stream;
            loadStream(stream, BuildTiff({p}));
            TTiffGraphic graphic;
            graphic.SingleLoadFromStream(stream, 1);
            TTiffGraphic before;
            before.Assign(&graphic);
            const TGroup4Strip strip = encoder.Encode(graphic);
            EXPECT_EQ(joined(strip), expected);
            EXPECT_EQ(strip.Width, 61u);
            EXPECT_EQ(strip.Height, height);
            EXPECT_EQ(strip.XDotsPerInch, 204);
            EXPECT_EQ(strip.YDotsPerInch, 98);
            EXPECT_TRUE(samePicture(graphic, before));
        }
    }
}

// A page whose code is far larger than the pieces libtiff hands it over in:
// the pieces, one after another, are still exactly libtiff's strip.
TEST(Group4Strip, EncoderHandsOverALargeCodeInPiecesThatMakeLibtiffsStrip)
{
    PageSpec p =
        MakePage(1999, 3000, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, [](uint32_t x, uint32_t y, uint32_t) {
            // Short runs that change from row to row: a code larger than the picture.
            return ((x * 2654435761u) ^ (y * 40503u)) >> 29 & 1u;
        });
    PageSpec g4 = p;
    g4.compression = COMPRESSION_CCITTFAX4;
    const std::vector<uint8_t> expected = rawStrip(BuildTiff({g4}), 0);
    TMemoryStream stream;
    loadStream(stream, BuildTiff({p}));
    TTiffGraphic graphic;
    graphic.SingleLoadFromStream(stream, 1);
    TGroup4Encoder encoder;
    const TGroup4Strip strip = encoder.Encode(graphic);
    EXPECT_GT(strip.Pieces.size(), 1u);
    EXPECT_EQ(joined(strip), expected);
}

TEST(Group4Strip, EncoderRefusesPagesThatAreNotBlackAndWhite)
{
    TGroup4Encoder encoder;
    TTiffGraphic grey;
    grey.NewImage(4, 4, ifGray256, nullptr, 0, 0);
    EXPECT_THROW(encoder.Encode(grey), EReviriduError);
    TTiffGraphic empty;
    EXPECT_THROW(encoder.Encode(empty), EReviriduError);
}
