// Tests of the TIFF page reader: format decision, compression mirror, resolution, pixel paths, failures.
#include "tests/support/MessageOf.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStreams.h"
#include "tests/tiff/TiffTestUtil.h"

#include <tiffio.h>

#include <functional>

using namespace testsupport;
using namespace tifftest;

namespace {

using testsupport::MessageOf;

// Sets the fields the tests vary and fills the pixels with a pattern computed from x, y and the
// sample number, so a test can work out the expected pixel without storing a picture. Callers
// adjust the returned spec afterwards; one that changes the bit depth must also replace the data,
// because the pattern was made for the depth given here.
PageSpec page(uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, std::optional<uint16_t> photometric,
              uint16_t compression = COMPRESSION_NONE)
{
    PageSpec p;
    p.width = w;
    p.height = h;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.compression = compression;
    // The reader refuses a Group 3 page without this tag, as the failure test shows, so every
    // Group 3 fixture gets a plain 0 that a test may then override or clear.
    if (compression == COMPRESSION_CCITTFAX3)
        p.group3Options = 0;
    // Largest sample value for the depth: 4 bits give 15 and 8 bits give 255. The pattern is taken
    // modulo max + 1, so a sample always fits its field. Depths of 16 and up take the constant,
    // which also keeps the shift below the width of the type.
    const uint32_t max = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
    // Bilevel rows in runs of three: libtiff 4.5's one-dimensional fax coding
    // cannot read back rows of alternating single pixels of some widths.
    if (bits == 1)
        FillPattern(p, [](uint32_t x, uint32_t y, uint32_t) { return (x / 3 + y) % 2; });
    else
        FillPattern(p, [max](uint32_t x, uint32_t y, uint32_t s) { return (x * 5 + y * 3 + s * 7) % (max + 1); });
    return p;
}

std::vector<uint16_t> colorMap(uint32_t entries, bool sixteenBit)
{
    // A TIFF colour map holds all reds, then all greens, then all blues, hence three times the
    // entries and the index c * entries + i. With 16 entries, the green of entry 2 is at 18.
    std::vector<uint16_t> map(3 * entries);
    for (uint32_t i = 0; i < entries; ++i) {
        // The factors 37 and 91 are odd, so red and green each take 256 different values over 256
        // entries, and a wrong index shows as a wrong colour. Entry 3 is 111, 17, 252. The 16-bit
        // form multiplies by 257, which repeats the byte: 255 becomes 65535.
        const uint16_t v8[3] = {uint16_t((i * 37) & 0xFF), uint16_t((i * 91) & 0xFF), uint16_t((255 - i) & 0xFF)};
        for (int c = 0; c < 3; ++c)
            map[c * entries + i] = sixteenBit ? uint16_t(v8[c] * 257) : v8[c];
    }
    return map;
}

// Loads through a stream that is gone on return, so whatever a test reads from the graphic later
// has to come from the graphic itself. Page numbers count from 1 here, while pageMatchesRgba takes
// an index from 0. Exceptions of the load pass through to the caller.
void loadPage(TTiffGraphic& g, const std::vector<uint8_t>& file, int32_t number = 1)
{
    TMemoryStream s;
    loadStream(s, file);
    g.SingleLoadFromStream(s, number);
}

}  // namespace

// Each row is built as a file in memory, loaded into a new graphic and checked for format,
// compression and pixels in turn. A fixture that cannot be built or loaded is recorded as a
// failure and the loop goes on with the next row.
TEST(TiffReader, FormatDecisionCompressionMirrorAndPixels)
{
    // How a loaded page is checked: against libtiff's RGBA decode (within a
    // tolerance per component), or, where that decode shows the page otherwise,
    // against the pattern the fixture holds.
    enum class Check {
        // Both decoders read the same bytes, so even the lossy JPEG fixtures are compared with
        // tolerance 0: what the encoder lost is missing on both sides.
        Libtiff,
        StoredMinIsWhite,     // 1-bit runs stored min-is-white: a CCITT page stored min-is-black
                              // (always taken as min-is-white) or one without photometric
                              // (libtiff guesses min-is-black)
        EightBitMap,          // the colour map's values taken as they are
        FourthSampleSkipped,  // libtiff blends an extra sample into the colour
    };
    struct Case {
        const char* name;
        PageSpec fixture;
        TImageFormat format;
        TTiffCompression compression;
        Check check = Check::Libtiff;
        int tolerance = 0;
    };
    // TIFF tile sides must be multiples of 16. The 40 x 20 fixtures need 3 x 2 tiles, and those at
    // the right and bottom edges are only partly covered by the page, so the reader has to clip
    // them.
    auto tiled = [](PageSpec p) {
        p.tileWidth = 16;
        p.tileLength = 16;
        return p;
    };
    // Stores each sample in a plane of its own. The pattern is refilled with a step of 70 between
    // samples instead of 7, so pixel (0, 0) holds 0, 70, 140 and mixed-up planes stand out.
    auto planar = [](PageSpec p) {
        p.planar = 2;
        const uint32_t max = 255;
        FillPattern(p, [max](uint32_t x, uint32_t y, uint32_t s) { return (x * 5 + y * 3 + s * 70) % (max + 1); });
        return p;
    };
    auto withMap = [](PageSpec p, bool sixteen) {
        // One entry for each possible sample value: 2, 16 or 256 for 1, 4 or 8 bits. The depth is
        // dereferenced, so the spec must have it set.
        p.colorMap = colorMap(1u << *p.bitsPerSample, sixteen);
        return p;
    };
    // In Group3Options bit 0 means two-dimensional coding and bit 2 means fill bits before the
    // end-of-line codes. So 5 must mirror as tcGroup3_2d, while 4 has fill bits alone and stays
    // tcGroup3_1d.
    auto g3 = [](PageSpec p, uint32_t options) {
        p.group3Options = options;
        return p;
    };
    auto rgba = page(30, 20, 8, 4, PHOTOMETRIC_RGB);
    rgba.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    auto jpegWhite = page(32, 24, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_JPEG);
    jpegWhite.jpegQuality = 95;
    auto jpegRgb = page(32, 24, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG);
    jpegRgb.jpegQuality = 95;
    auto ycbcr = page(32, 24, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
    // In this mode libtiff's JPEG codec converts from and to RGB itself, so the pattern is handed
    // over as RGB although the file stores YCbCr.
    ycbcr.jpegColorMode = JPEGCOLORMODE_RGB;
    ycbcr.jpegQuality = 95;

    // The widths 37 at 1 bit and 33 at 4 bits end a row inside a byte: 37 pixels take 5 bytes with
    // 3 bits unused. Several formats are not those of the file: 16-bit grey and CMYK load as true
    // colour, and a 1-bit palette page as 16 colours, since there is no two-colour palette format.
    const Case cases[] = {
        {"min-is-black 1 bit", page(37, 9, 1, 1, PHOTOMETRIC_MINISBLACK), ifBlackWhite, tcNone},
        {"min-is-white 1 bit", page(37, 9, 1, 1, PHOTOMETRIC_MINISWHITE), ifBlackWhite, tcNone},
        {"no photometric is min-is-white", page(37, 9, 1, 1, std::nullopt), ifBlackWhite, tcNone,
         Check::StoredMinIsWhite},
        {"G4 min-is-white", page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4), ifBlackWhite, tcGroup4},
        {"G4 min-is-black taken as min-is-white", page(64, 30, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4),
         ifBlackWhite, tcGroup4, Check::StoredMinIsWhite},
        {"G3 2-D with byte-aligned EOLs", g3(page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3), 5),
         ifBlackWhite, tcGroup3_2d},
        {"G3 1-D with fill bits", g3(page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3), 4),
         ifBlackWhite, tcGroup3_1d},
        {"modified Huffman", page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE), ifBlackWhite,
         tcGroup3_1d},
        {"PackBits 1 bit", page(37, 9, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), ifBlackWhite, tcPackbits},
        {"Deflate 1 bit", page(37, 9, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE), ifBlackWhite, tcZLib},
        {"grey 4 bit min-is-black", page(33, 7, 4, 1, PHOTOMETRIC_MINISBLACK), ifGray16, tcNone},
        {"grey 4 bit min-is-white", page(33, 7, 4, 1, PHOTOMETRIC_MINISWHITE), ifGray16, tcNone},
        {"grey 8 bit min-is-black", page(33, 7, 8, 1, PHOTOMETRIC_MINISBLACK), ifGray256, tcNone},
        {"grey 8 bit min-is-white", page(33, 7, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS), ifGray256,
         tcPackbits},
        {"grey 8 bit min-is-white tiled", tiled(page(40, 20, 8, 1, PHOTOMETRIC_MINISWHITE)), ifGray256, tcNone},
        {"grey 8 bit min-is-white JPEG", jpegWhite, ifGray256, tcJPEG},
        {"grey 16 bit", page(20, 10, 16, 1, PHOTOMETRIC_MINISBLACK), ifTrueColor, tcNone},
        {"palette 4 bit", withMap(page(33, 7, 4, 1, PHOTOMETRIC_PALETTE), false), ifColor16, tcNone, Check::Libtiff, 1},
        {"palette 8 bit, 16-bit map", withMap(page(33, 7, 8, 1, PHOTOMETRIC_PALETTE), true), ifColor256, tcNone,
         Check::Libtiff, 1},
        {"palette 8 bit, 8-bit map", withMap(page(33, 7, 8, 1, PHOTOMETRIC_PALETTE), false), ifColor256, tcNone,
         Check::EightBitMap},
        {"palette 1 bit", withMap(page(33, 7, 1, 1, PHOTOMETRIC_PALETTE), true), ifColor16, tcNone, Check::Libtiff, 1},
        {"RGB", page(30, 20, 8, 3, PHOTOMETRIC_RGB), ifTrueColor, tcNone},
        {"RGB PackBits", page(30, 20, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS), ifTrueColor, tcPackbits},
        {"RGBA contiguous, fourth sample skipped", rgba, ifTrueColor, tcNone, Check::FourthSampleSkipped},
        {"RGB planar", planar(page(30, 20, 8, 3, PHOTOMETRIC_RGB)), ifTrueColor, tcNone},
        {"RGB tiled", tiled(page(40, 20, 8, 3, PHOTOMETRIC_RGB)), ifTrueColor, tcNone},
        {"RGB JPEG", jpegRgb, ifTrueColor, tcJPEG},
        {"YCbCr JPEG subsampled", ycbcr, ifTrueColor, tcJPEG},
        {"CMYK", page(30, 20, 8, 4, PHOTOMETRIC_SEPARATED), ifTrueColor, tcNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file;
        // The two try blocks keep a fixture that libtiff could not write apart from a page the
        // reader could not load. Neither ends the test, so the other rows still run.
        try {
            file = BuildTiff({c.fixture});
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        TTiffGraphic g;
        try {
            loadPage(g, file);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
            continue;
        }
        EXPECT_EQ(g.GetImageFormat(), c.format);
        EXPECT_EQ(g.GetCompression(), c.compression);
        switch (c.check) {
        case Check::Libtiff:
            EXPECT_TRUE(pageMatchesRgba(g, file, 0, c.tolerance));
            break;
        case Check::StoredMinIsWhite:
            // The fixture stores (x / 3 + y) % 2. Read as min-is-white, a stored 0 is white, which
            // is palette index 1: pixel (0, 0) gives 1 and pixel (3, 0) gives 0. The assertion
            // leaves the whole test at the first wrong pixel instead of reporting thousands.
            for (int32_t y = 0; y < g.GetHeight(); ++y)
                for (int32_t x = 0; x < g.GetWidth(); ++x)
                    ASSERT_EQ(g.GetPaletteIndex(x, y), ((x / 3 + y) % 2) == 0 ? 1 : 0) << x << "," << y;
            break;
        case Check::EightBitMap:
            for (int32_t y = 0; y < g.GetHeight(); ++y)
                for (int32_t x = 0; x < g.GetWidth(); ++x) {
                    // The index that page() stored for this pixel, looked up in the formula of
                    // colorMap(). Pixel (2, 1) has index 13, so red is 481 mod 256 = 225, green
                    // 1183 mod 256 = 159 and blue 242.
                    const uint32_t i = (x * 5 + y * 3) % 256;
                    ASSERT_EQ(g.GetRGB(x, y), MakeRgb(uint8_t(i * 37), uint8_t(i * 91), uint8_t(255 - i)));
                }
            break;
        case Check::FourthSampleSkipped:
            for (int32_t y = 0; y < g.GetHeight(); ++y)
                for (int32_t x = 0; x < g.GetWidth(); ++x) {
                    // Recomputes the stored samples. Pixel (1, 0) holds 5, 12, 19 and 26; the
                    // first three must come out unchanged, with no trace of the 26.
                    auto sample = [&](uint32_t k) { return uint8_t((x * 5 + y * 3 + k * 7) % 256); };
                    ASSERT_EQ(g.GetRGB(x, y), MakeRgb(sample(0), sample(1), sample(2)));
                }
            break;
        }
    }
}

TEST(TiffReader, ResolutionToDotsPerInch)
{
    struct Case {
        const char* name;
        std::optional<float> x;
        std::optional<uint16_t> unit;
        int32_t dpi;  // 0: the display's
    };
    // Values per centimetre are multiplied by 2.54: 80 gives 203.2, so 203. A page that says it
    // has no unit is treated the same way, 200 giving 508, while a page with no unit tag at all
    // counts as per inch. A half goes to the even neighbour, so 203.5 goes up and 202.5 goes down.
    // The last row comes to 0 after the cut to 16 bits and then falls back like a missing
    // resolution.
    const Case cases[] = {
        {"80 per centimetre", 80.0f, RESUNIT_CENTIMETER, 203},
        {"200 without unit", 200.0f, RESUNIT_NONE, 508},
        {"203.5 per inch, ties to even", 203.5f, RESUNIT_INCH, 204},
        {"202.5 per inch, ties to even", 202.5f, RESUNIT_INCH, 202},
        {"no unit tag is inch", 300.0f, std::nullopt, 300},
        {"no resolution", std::nullopt, RESUNIT_INCH, 96},
        {"65536 keeps the low 16 bits: 0, the display's", 65536.0f, RESUNIT_INCH, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpec p = page(16, 2, 1, 1, PHOTOMETRIC_MINISBLACK);
        p.xResolution = c.x;
        // Fixed at a value that no row expects, as 100 or converted to 254, so a reader that took
        // the vertical resolution for the horizontal one would fail.
        p.yResolution = 100.0f;
        p.resolutionUnit = c.unit;
        TTiffGraphic g;
        loadPage(g, BuildTiff({p}));
        EXPECT_EQ(g.GetXDotsPerInch(), c.dpi);
    }
}

// The value mirrors what libtiff reports after opening. It splits an uncompressed page held in one
// strip into strips of about 8192 bytes: 1728 pixels at 1 bit are 216 bytes a row, and 8192 / 216
// gives 37 rows. Compressed strips cannot be split, so there the tag counts: 4294967295 becomes -1
// as a signed number, and without a tag the graphic keeps the 16 it was created with.
TEST(TiffReader, RowsPerStripFromThePageOrTheLibrarysDivision)
{
    struct Case {
        const char* name;
        PageSpec fixture;
        int32_t rows;
    };
    auto rows = [](PageSpec p, std::optional<uint32_t> r) {
        p.rowsPerStrip = r;
        return p;
    };
    const Case cases[] = {
        {"PackBits, one strip, no tag",
         rows(page(200, 50, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), std::nullopt), 16},
        {"uncompressed fax width, one strip, no tag", rows(page(1728, 100, 1, 1, PHOTOMETRIC_MINISWHITE), std::nullopt),
         37},
        {"PackBits, 4294967295", rows(page(200, 50, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS), 0xFFFFFFFFu),
         -1},
        {"uncompressed, 4294967295, divided", rows(page(1728, 100, 1, 1, PHOTOMETRIC_MINISWHITE), 0xFFFFFFFFu), 37},
        {"G4 with 7", rows(page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4), 7u), 7},
        {"uncompressed with 3", rows(page(100, 30, 8, 1, PHOTOMETRIC_MINISBLACK), 3u), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = BuildTiff({c.fixture});
        TTiffGraphic g;
        loadPage(g, file);
        EXPECT_EQ(g.GetRowsPerStrip(), c.rows);
        // Splitting the strips must not alter the picture, so the pixels are compared as well.
        EXPECT_TRUE(pageMatchesRgba(g, file, 0));
    }
}

TEST(TiffReader, PagesInAnyOrderAndFromAnOffset)
{
    std::vector<PageSpec> pages;
    // Each page has its own size, so the width alone tells which page was loaded: page n is 39 + n
    // wide.
    for (uint32_t i = 0; i < 3; ++i)
        pages.push_back(page(40 + i, 10 + i, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4));
    const auto file = BuildTiff(pages);
    TMemoryStream s;
    loadStream(s, file);
    TTiffGraphic g;
    EXPECT_EQ(g.GetImageCount(s), 3);
    // Going backwards and returning to page 2 shows that a load does not depend on the one before.
    // The graphic is reused, so each load has to replace the previous page completely.
    for (const int32_t n : {3, 2, 1, 2}) {
        // The load takes the current position as the start of the TIFF, and the previous load has
        // moved it.
        s.SetPosition(0);
        g.SingleLoadFromStream(s, n);
        EXPECT_EQ(g.GetWidth(), 39 + n);
        EXPECT_TRUE(pageMatchesRgba(g, file, uint32_t(n - 1)));
    }
    // A TIFF that begins at byte 100 of its stream.
    TMemoryStream offset;
    // Offsets inside a TIFF count from its own first byte. The filler is no TIFF header, so a
    // reader that counted from the start of the stream would find nothing usable.
    std::vector<uint8_t> padded(100 + file.size(), 0x55);
    std::copy(file.begin(), file.end(), padded.begin() + 100);
    loadStream(offset, padded);
    offset.SetPosition(100);
    g.SingleLoadFromStream(offset, 2);
    EXPECT_EQ(g.GetWidth(), 41);
    // The load leaves the stream at its end, although page 2 is not the last page.
    EXPECT_EQ(offset.GetPosition(), offset.GetSize());
}

// A single value above 255 makes the whole map count as 16-bit. With 255 as the largest, the
// values are used as they are; with 256 they are scaled down, and 256 * 255 / 65535 is 0 in whole
// numbers, as is the result for 200. Taking the high byte would give 1 for 256, so this also pins
// the way of scaling.
TEST(TiffReader, ColourMapWidthIsDecidedByItsValues)
{
    for (const uint16_t largest : {uint16_t(255), uint16_t(256)}) {
        SCOPED_TRACE(largest);
        PageSpec p = page(4, 1, 4, 1, PHOTOMETRIC_PALETTE);
        p.colorMap.assign(48, 0);
        p.colorMap[0] = largest;  // red of entry 0
        p.colorMap[1] = 200;      // red of entry 1
        TTiffGraphic g;
        loadPage(g, BuildTiff({p}));
        const TMaxLogPalette* pal = g.GetPalettePtr();
        EXPECT_EQ(pal->palNumEntries, 16);
        EXPECT_EQ(pal->palPalEntry[0].peRed, largest == 255 ? 255 : 0);
        EXPECT_EQ(pal->palPalEntry[1].peRed, largest == 255 ? 200 : 0);
    }
}

TEST(TiffReader, FailuresCarryTheirMessagesAndLeaveTheGraphicAsSaid)
{
    auto noBits = page(16, 2, 8, 1, PHOTOMETRIC_MINISBLACK);
    noBits.bitsPerSample = std::nullopt;
    // Without the tag a sample has 1 bit, so 16 pixels take 2 bytes and the two rows 4. The 8-bit
    // pattern made by page() would not fit.
    noBits.data.assign(4, 0);
    auto ccittNoBits = page(64, 4, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    ccittNoBits.bitsPerSample = std::nullopt;
    auto g3NoOptions = page(64, 4, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3);
    g3NoOptions.group3Options = std::nullopt;
    // A 1-bit palette page loads as 16 colours, a format that does not allow Group 4. The refusal
    // comes after the new image was made, so the old one is already gone.
    auto ccittPalette = page(64, 4, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_CCITTFAX4);
    ccittPalette.colorMap = colorMap(2, true);
    auto adobeDeflate = page(16, 4, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    // At 4 bits times 2 samples this page has 8 bits a pixel and gets past the check that refuses
    // the 8-bit page by its 16. It fails later, in the decode, when the image and the rows per
    // strip have already been replaced.
    auto greyAlpha4 = page(30, 20, 4, 2, PHOTOMETRIC_MINISBLACK);
    greyAlpha4.extraSamples = {EXTRASAMPLE_UNASSALPHA};

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int32_t pageNumber;
        std::string message;
        bool graphicReplaced;
        bool rowsPerStripKept = true;  // false: the failure came after the page's value was taken
    };
    const std::vector<Case> cases = {
        {"empty stream", {}, 1, "ETiffError TIFFOpen", false},
        {"not a TIFF", std::vector<uint8_t>(50, 'z'), 1, "ETiffError TIFFOpen", false},
        {"LZW", BuildTiff({page(16, 4, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)}), 1,
         "LZW compression not supported", false},
        {"2-bit grey", BuildTiff({page(16, 4, 2, 1, PHOTOMETRIC_MINISBLACK)}), 1, "ETiffError Unsupported bit count: 2",
         false},
        {"8-bit grey with alpha", BuildTiff({page(16, 4, 8, 2, PHOTOMETRIC_MINISBLACK)}), 1,
         "ETiffError Unsupported bit count: 16", false},
        {"4-bit grey with alpha, which libtiff cannot show either", BuildTiff({greyAlpha4}), 1,
         "ETiffError TIFFReadRGBAImage", true, false},
        {"uncompressed without BitsPerSample", BuildTiff({noBits}), 1, "ETiffError TIFFGetField: Tag = 258", false},
        {"G3 without Group3Options", BuildTiff({g3NoOptions}), 1, "ETiffError TIFFGetField: Tag = 292", true},
        {"CCITT palette page", BuildTiff({ccittPalette}), 1,
         "CCITT Group 4 compression not supported with 16 color images", true},
        {"Adobe Deflate is not in the table", BuildTiff({adobeDeflate}), 1, "Unsupported compression tag, 8", true},
        {"page 0", BuildTiff({page(16, 4, 1, 1, 1)}), 0, "ETiffError TIFFSetDirectory: Page = 0", false},
        {"page beyond the last", BuildTiff({page(16, 4, 1, 1, 1), page(8, 4, 1, 1, 1)}), 3,
         "ETiffError TIFFSetDirectory: Page = 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTiffGraphic g;
        // A known starting state, from which the checks below tell how far the load got. NewImage
        // sets the compression to the default of the format, so SetCompression must come after it.
        g.NewImage(3, 3, ifTrueColor, nullptr, 0, 0);
        g.SetCompression(tcZLib);
        g.SetRowsPerStrip(77);
        EXPECT_EQ(MessageOf<Exception>([&] { loadPage(g, c.file, c.pageNumber); }), c.message);
        if (c.graphicReplaced) {
            // No fixture is 3 pixels wide, so any other width proves that the old image was
            // replaced.
            EXPECT_NE(g.GetWidth(), 3);
        } else {
            EXPECT_EQ(g.GetWidth(), 3);
            EXPECT_EQ(g.GetCompression(), tcZLib);
        }
        if (c.rowsPerStripKept) {
            EXPECT_EQ(g.GetRowsPerStrip(), 77);
        }
    }
    // A CCITT page without BitsPerSample is 1 bit.
    TTiffGraphic g;
    EXPECT_NO_THROW(loadPage(g, BuildTiff({ccittNoBits})));
    EXPECT_EQ(g.GetImageFormat(), ifBlackWhite);
}

TEST(TiffReader, AHugePageIsRefusedBeforeAnyDecoding)
{
    // Legal tags for a page of 100000 x 100000 true colour: 30 GB of pixels.
    PageSpec p = page(1, 1, 8, 3, PHOTOMETRIC_RGB);
    auto file = BuildTiff({p});
    // Only the two size tags change; the strips still hold the single pixel. claimSize needs a
    // little-endian file, which BuildTiff writes unless told otherwise. The message shows that the
    // load stopped at creating the bitmap.
    claimSize(file, 100000, 100000);
    TTiffGraphic g;
    EXPECT_EQ(MessageOf<Exception>([&] { loadPage(g, file); }), "CreateDibSection failed");
}

// Cuts a two-page file after every possible byte, from empty to one byte short. Either outcome, a
// loaded page or an Exception, is accepted, since some cuts leave page 1 whole. A crash or an
// exception of another type fails the test.
TEST(TiffReader, ShortStreamsAtEveryLengthFailCleanly)
{
    const auto file = BuildTiff({page(64, 20, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4),
                                 page(30, 10, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS)});
    for (size_t len = 0; len < file.size(); ++len) {
        SCOPED_TRACE(len);
        TMemoryStream s;
        loadStream(s, std::vector<uint8_t>(file.begin(), file.begin() + len));
        // Shared by both pages of one length, so page 2 is also tried on a graphic whose previous
        // load may have failed.
        TTiffGraphic g;
        for (int32_t n = 1; n <= 2; ++n) {
            s.SetPosition(0);
            try {
                g.SingleLoadFromStream(s, n);
            } catch (const Exception&) {
            }
        }
    }
}

TEST(TiffReader, FileStreamsReadEveryKindOfPageAsMemoryDoes)
{
    // Uncompressed tiles are read from a memory copy: libtiff 4.5.0 refuses them
    // through the read procedure.
    PageSpec tiledGrey = page(40, 20, 8, 1, PHOTOMETRIC_MINISBLACK);
    tiledGrey.tileWidth = 16;
    tiledGrey.tileLength = 16;
    PageSpec tiledRgbPackBits = page(40, 20, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS);
    tiledRgbPackBits.tileWidth = 16;
    tiledRgbPackBits.tileLength = 16;
    const auto file = BuildTiff({page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4), tiledGrey,
                                 tiledRgbPackBits, page(30, 20, 8, 3, PHOTOMETRIC_RGB)});
    // Declared before the stream, so it is destroyed after it: the file is closed by the time its
    // directory goes.
    TempDir dir;
    const std::string path = dir.writeFile("pages.tif", std::vector<unsigned char>(file.begin(), file.end()));
    TFileStream stream(path, fmOpenRead, fmShareExclusive);
    TTiffGraphic g;
    ASSERT_EQ(g.GetImageCount(stream), 4);
    for (int32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        stream.SetPosition(0);
        g.SingleLoadFromStream(stream, n);
        // The reference is decoded from the bytes in memory, so it does not depend on the file
        // stream being tested.
        EXPECT_TRUE(pageMatchesRgba(g, file, uint32_t(n - 1)));
    }
}

TEST(TiffReader, WordAlignedModifiedHuffman)
{
    // libtiff 4.5 decodes compression 32771 correctly only with one row per strip;
    // with more rows per strip it misreads the word alignment. Either way the load
    // never crashes and the page mirrors as Group 3 1-D.
    for (const uint32_t rows : {1u, 30u}) {
        SCOPED_TRACE(rows);
        PageSpec p = page(64, 30, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLEW);
        p.rowsPerStrip = rows;
        TTiffGraphic g;
        loadPage(g, BuildTiff({p}));
        EXPECT_EQ(g.GetCompression(), tcGroup3_1d);
        // With all 30 rows in one strip the pixels are not compared, just the mirrored compression
        // above.
        if (rows != 1)
            continue;
        for (int32_t y = 0; y < g.GetHeight(); ++y)
            for (int32_t x = 0; x < g.GetWidth(); ++x)
                ASSERT_EQ(g.GetPaletteIndex(x, y), ((x / 3 + y) % 2) == 0 ? 1 : 0) << x << "," << y;
    }
}
