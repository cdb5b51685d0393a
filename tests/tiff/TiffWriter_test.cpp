// Tests of the TIFF page writer: compression rules, tags, pixels read back with raw libtiff, appending.
#include "tests/support/TestStreams.h"
#include "tests/tiff/TiffTestUtil.h"

#include <tiffio.h>

#include <regex>

using namespace testsupport;
using namespace tifftest;

namespace {

// A page of the format with a recognisable pattern in every pixel.
void paint(TTiffGraphic& g, TImageFormat format, int32_t width = 37, int32_t height = 23)
{
    // Also sets the compression to the default of the format, so a test that wants another must
    // call SetCompression after painting. The resolution differs by axis, 204 and 196, so that
    // swapped tags would be noticed.
    g.NewImage(width, height, format, nullptr, 204, 196);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The colour bytes wrap at 256, and x * y makes blue depend on both axes. Palette
            // pages take the index modulo the number of colours, because an index must fit the
            // depth: 2, 16 or 256.
            if (format == ifTrueColor)
                g.SetRGB(x, y, MakeRgb(uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y)));
            else
                g.SetPaletteIndex(x, y,
                                  uint8_t((x * 3 + y) % (format == ifBlackWhite     ? 2
                                                         : GetBitDepth(format) == 4 ? 16
                                                                                    : 256)));
        }
}

std::vector<uint8_t> save(TTiffGraphic& g)
{
    TMemoryStream out;
    g.SaveToStream(out);
    return bytesOf(out);
}

}  // namespace

TEST(TiffGraphicBasics, NewObjectAndDefaultsOfNewImage)
{
    TTiffGraphic g;
    EXPECT_EQ(g.GetCompression(), tcNone);
    EXPECT_EQ(g.GetRowsPerStrip(), 16);
    EXPECT_EQ(g.GetImageFormat(), ifBlackWhite);
    EXPECT_EQ(g.ClassName(), "TTiffGraphic");
    // Indexed by the value of the format, so the order must follow TImageFormat. The same graphic
    // goes through all six, which shows that NewImage sets the compression anew each time: the
    // tcGroup4 of the first does not carry over.
    const TTiffCompression expected[] = {tcGroup4, tcPackbits, tcPackbits, tcPackbits, tcPackbits, tcPackbits};
    for (int f = ifBlackWhite; f <= ifTrueColor; ++f) {
        g.NewImage(4, 4, TImageFormat(f), nullptr, 0, 0);
        EXPECT_EQ(g.GetCompression(), expected[f]) << ImageFormatStr(TImageFormat(f));
    }
}

TEST(TiffGraphicBasics, RowsPerStripIsBounded)
{
    TTiffGraphic g;
    // Values outside 1 to 4096 are moved to the nearer end rather than refused. The bound belongs
    // to the setter: a load can leave -1, as the test of the library's choice below relies on.
    const std::pair<int32_t, int32_t> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {4096, 4096}, {4097, 4096}, {10000, 4096}};
    for (const auto& [in, out] : cases) {
        g.SetRowsPerStrip(in);
        EXPECT_EQ(g.GetRowsPerStrip(), out) << in;
    }
}

TEST(TiffGraphicBasics, CompressionStrings)
{
    // In the order of TTiffCompression from 0 to 6. The same strings open the messages of refused
    // compressions, so changing one changes those too. A value past the end gives an empty string
    // instead of an error.
    const char* names[] = {"None", "Packbits", "CCITT Group 3, 1D", "CCITT Group 3, 2D", "CCITT Group 4",
                           "ZLib", "JPEG"};
    for (int c = 0; c <= 6; ++c)
        EXPECT_EQ(TiffCompressionStr(TTiffCompression(c)), names[c]);
    EXPECT_EQ(TiffCompressionStr(TTiffCompression(7)), "");
}

// Tries all 42 pairs of format and compression, each on a new graphic. The CCITT methods go with
// black and white alone, and JPEG with 256 greys and true colour.
TEST(TiffGraphicBasics, CompressionRuleTable)
{
    // Rows: formats; columns: tcNone .. tcJPEG.
    const bool allowed[6][7] = {
        {1, 1, 1, 1, 1, 1, 0},  // black and white
        {1, 1, 0, 0, 0, 1, 0},  // 16 greys
        {1, 1, 0, 0, 0, 1, 1},  // 256 greys
        {1, 1, 0, 0, 0, 1, 0},  // 16 colours
        {1, 1, 0, 0, 0, 1, 0},  // 256 colours
        {1, 1, 0, 0, 0, 1, 1},  // true colour
    };
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 7; ++c) {
            SCOPED_TRACE(ImageFormatStr(TImageFormat(f)) + " / " + TiffCompressionStr(TTiffCompression(c)));
            TTiffGraphic g;
            g.NewImage(2, 2, TImageFormat(f), nullptr, 0, 0);
            // The default that NewImage chose, kept to show that a refused SetCompression leaves
            // the setting as it was.
            const TTiffCompression before = g.GetCompression();
            if (allowed[f][c]) {
                EXPECT_NO_THROW(g.SetCompression(TTiffCompression(c)));
                EXPECT_EQ(g.GetCompression(), c);
            } else {
                try {
                    g.SetCompression(TTiffCompression(c));
                    ADD_FAILURE() << "accepted";
                } catch (const EReviriduError& e) {
                    EXPECT_EQ(e.Message(), TiffCompressionStr(TTiffCompression(c)) +
                                               " compression not supported with " + ImageFormatStr(TImageFormat(f)) +
                                               " images");
                }
                EXPECT_EQ(g.GetCompression(), before);
            }
        }
}

TEST(TiffWriter, EveryFormatAndCompressionWritesWhatRawLibtiffReadsBack)
{
    struct Case {
        TImageFormat format;
        TTiffCompression compression;
        uint16_t tag, photometric, bits, samples;
        int tolerance;
    };
    // The numbers are those stored in the tags. The CCITT methods write photometric 0,
    // min-is-white, and the other black and white pages 1; palettes are 3 and true colour 2. The
    // page is compared with the picture before saving, so JPEG needs a wide tolerance for its
    // losses, 40 for grey and 60 for colour.
    const Case cases[] = {
        {ifBlackWhite, tcNone, 1, 1, 1, 1, 0},
        {ifBlackWhite, tcPackbits, 32773, 1, 1, 1, 0},
        {ifBlackWhite, tcGroup3_1d, 3, 0, 1, 1, 0},
        {ifBlackWhite, tcGroup3_2d, 3, 0, 1, 1, 0},
        {ifBlackWhite, tcGroup4, 4, 0, 1, 1, 0},
        {ifBlackWhite, tcZLib, 32946, 1, 1, 1, 0},
        {ifGray16, tcNone, 1, 1, 4, 1, 0},
        {ifGray16, tcPackbits, 32773, 1, 4, 1, 0},
        {ifGray256, tcZLib, 32946, 1, 8, 1, 0},
        {ifGray256, tcJPEG, 7, 1, 8, 1, 40},
        {ifColor16, tcPackbits, 32773, 3, 4, 1, 1},
        {ifColor256, tcNone, 1, 3, 8, 1, 1},
        {ifColor256, tcZLib, 32946, 3, 8, 1, 1},
        {ifTrueColor, tcNone, 1, 2, 8, 3, 0},
        {ifTrueColor, tcPackbits, 32773, 2, 8, 3, 0},
        {ifTrueColor, tcJPEG, 7, 2, 8, 3, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ImageFormatStr(c.format) + " / " + TiffCompressionStr(c.compression));
        TTiffGraphic g;
        paint(g, c.format);
        g.SetCompression(c.compression);
        g.SetRowsPerStrip(5);
        // A copy of the pixel memory, because the file wants another arrangement than the bitmap
        // (inverted bits for CCITT, another byte order for colours), and a save must not leave the
        // page rearranged.
        const std::vector<uint8_t> before(g.GetBits(), g.GetBits() + g.GetBytesPerLine() * g.GetHeight());
        const auto file = save(g);
        EXPECT_EQ(std::vector<uint8_t>(g.GetBits(), g.GetBits() + before.size()), before) << "the page changed";

        uint16_t u16 = 0;
        uint32_t u32 = 0;
        float f = 0;
        std::string text;
        ASSERT_TRUE(ReadTagU16(file, 0, TIFFTAG_COMPRESSION, u16));
        EXPECT_EQ(u16, c.tag);
        ASSERT_TRUE(ReadTagU16(file, 0, TIFFTAG_PHOTOMETRIC, u16));
        EXPECT_EQ(u16, c.photometric);
        ASSERT_TRUE(ReadTagU16(file, 0, TIFFTAG_BITSPERSAMPLE, u16));
        EXPECT_EQ(u16, c.bits);
        ASSERT_TRUE(ReadTagU16(file, 0, TIFFTAG_SAMPLESPERPIXEL, u16));
        EXPECT_EQ(u16, c.samples);
        ASSERT_TRUE(ReadTagU32(file, 0, TIFFTAG_ROWSPERSTRIP, u32));
        // A JPEG strip must hold a multiple of 8 rows, so the 5 set above goes out as 8.
        EXPECT_EQ(u32, c.compression == tcJPEG ? 8u : 5u);
        if (c.compression == tcGroup3_1d || c.compression == tcGroup3_2d) {
            ASSERT_TRUE(ReadTagU32(file, 0, TIFFTAG_GROUP3OPTIONS, u32));
            // Bit 0 of the options is the one mark that tells two-dimensional from one-dimensional
            // coding, as both share compression 3.
            EXPECT_EQ(u32, c.compression == tcGroup3_2d ? 1u : 0u);
        }
        ASSERT_TRUE(ReadTagString(file, 0, TIFFTAG_SOFTWARE, text));
        EXPECT_EQ(text, "Reviridu Image Library");
        ASSERT_TRUE(ReadTagString(file, 0, TIFFTAG_DATETIME, text));
        // The time of saving cannot be known here, so only its form is checked, with colons in the
        // date as TIFF wants it.
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << text;
        ASSERT_TRUE(ReadTagU16(file, 0, TIFFTAG_RESOLUTIONUNIT, u16));
        EXPECT_EQ(u16, RESUNIT_INCH);
        ASSERT_TRUE(ReadTagFloat(file, 0, TIFFTAG_XRESOLUTION, f));
        EXPECT_EQ(f, 204.0f);
        ASSERT_TRUE(ReadTagFloat(file, 0, TIFFTAG_YRESOLUTION, f));
        EXPECT_EQ(f, 196.0f);
        // Palette colours go out times 255, so libtiff reads them back one lower.
        EXPECT_TRUE(pageMatchesRgba(g, file, 0, c.tolerance));
    }
}

TEST(TiffWriter, BlackIsBitOneUnderCcittAndBitZeroOtherwise)
{
    for (const TTiffCompression c : {tcGroup4, tcPackbits}) {
        SCOPED_TRACE(TiffCompressionStr(c));
        TTiffGraphic g;
        g.NewImage(8, 1, ifBlackWhite, nullptr, 200, 200);
        // Index 1 is white. Under PackBits a set bit is white, so the byte is 01000000, 0x40;
        // under Group 4 a set bit is black, which gives the inverse, 10111111 or 0xBF.
        g.SetPaletteIndex(1, 0, 1);  // one white pixel, the rest black
        g.SetCompression(c);
        const auto file = save(g);
        const auto raw = DecodeRaw(file, 0);
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(raw[0], c == tcGroup4 ? 0xBF : 0x40);
    }
}

TEST(TiffWriter, RowsPerStripFromTheGraphicOrTheLibrary)
{
    TTiffGraphic g;
    paint(g, ifGray256, 64, 40);
    g.SetCompression(tcNone);
    // A value left by a page whose RowsPerStrip was 4294967295: the library chooses.
    TMemoryStream source;
    PageSpec p;
    p.width = 8;
    p.height = 4;
    p.bitsPerSample = 8;
    // PackBits keeps libtiff from splitting the single strip on opening. An uncompressed page
    // would come back with a divided value instead of -1.
    p.compression = COMPRESSION_PACKBITS;
    p.rowsPerStrip = 0xFFFFFFFFu;
    FillPattern(p, [](uint32_t x, uint32_t, uint32_t) { return x; });
    loadStream(source, BuildTiff({p}));
    g.SingleLoadFromStream(source, 1);
    ASSERT_EQ(g.GetRowsPerStrip(), -1);
    const auto file = save(g);
    // Without a value of ours the library writes the page as one strip, with or
    // without the tag.
    uint32_t rows = 0xFFFFFFFFu;
    // The result is not asserted, as the tag may be absent; rows starts at the largest value,
    // which passes the check below. The page has 4 rows, so one strip means at least 4.
    ReadTagU32(file, 0, TIFFTAG_ROWSPERSTRIP, rows);
    EXPECT_GE(rows, 4u);
    EXPECT_TRUE(pageMatchesRgba(g, file, 0));
}

TEST(TiffWriter, AppendBuildsAMultiPageFile)
{
    TTiffGraphic g;
    TMemoryStream out;
    const TImageFormat formats[] = {ifBlackWhite, ifGray256, ifTrueColor, ifColor16};
    for (const TImageFormat f : formats) {
        // The size depends on the format, 20 x 10 for black and white up to 25 x 15 for true
        // colour, so pages in the wrong order would fail on their size.
        paint(g, f, 20 + f, 10 + f);
        g.AppendToStream(out);
    }
    const auto file = bytesOf(out);
    ASSERT_EQ(CountPages(file), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // The pattern depends on nothing but format and size, so painting again restores what was
        // appended as page i. The tolerance of 1 is for the palette page.
        paint(g, formats[i], 20 + formats[i], 10 + formats[i]);
        EXPECT_TRUE(pageMatchesRgba(g, file, i, 1)) << i;
    }
}

TEST(TiffWriter, AppendToAnEmptyStreamIsASave)
{
    // An empty stream has no earlier page to link to, so the append has to write the header
    // itself, as a save does.
    TTiffGraphic g;
    paint(g, ifBlackWhite);
    TMemoryStream a;
    g.AppendToStream(a);
    const auto appended = bytesOf(a);
    const auto saved = save(g);
    // Equal but for the time stamp, which may have moved on by a second.
    ASSERT_EQ(appended.size(), saved.size());
    EXPECT_TRUE(pageMatchesRgba(g, appended, 0));
}

TEST(TiffWriter, AppendKeepsABigEndianFileBigEndian)
{
    PageSpec p;
    p.width = 16;
    p.height = 2;
    FillPattern(p, [](uint32_t x, uint32_t, uint32_t) { return x & 1; });
    TMemoryStream out;
    // The second argument asks for a big-endian file. The appended page must follow that byte
    // order, since a TIFF has a single order for all its pages.
    loadStream(out, BuildTiff({p}, true));
    TTiffGraphic g;
    paint(g, ifTrueColor);
    g.AppendToStream(out);
    const auto file = bytesOf(out);
    EXPECT_EQ(file[0], 'M');
    ASSERT_EQ(CountPages(file), 2u);
    EXPECT_TRUE(pageMatchesRgba(g, file, 1));
}

TEST(TiffWriter, OpenFailuresLeaveTheStreamUntouched)
{
    // A save is refused when data lies at the position where it would start, and an append when
    // the content is no TIFF. The five bytes begin like a little-endian TIFF but stop short of the
    // 8-byte header.
    const struct {
        const char* name;
        bool append;
        std::vector<uint8_t> content;
    } cases[] = {
        {"save over data at position 0", false, std::vector<uint8_t>(100, 7)},
        {"save over four bytes", false, {1, 2, 3, 4}},
        {"append to text", true, std::vector<uint8_t>(100, 'x')},
        {"append to five bytes", true, {'I', 'I', 42, 0, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTiffGraphic g;
        paint(g, ifBlackWhite);
        TMemoryStream out;
        loadStream(out, c.content);
        try {
            if (c.append)
                g.AppendToStream(out);
            else
                g.SaveToStream(out);
            // Reached when nothing was thrown. Another type than ETiffError is not caught and
            // fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), "ETiffError TIFFOpen");
        }
        EXPECT_EQ(bytesOf(out), c.content);
    }
}

TEST(TiffWriter, SaveAtAnOffsetLeavesACompleteTiffThere)
{
    TTiffGraphic g;
    paint(g, ifGray16);
    TMemoryStream out;
    const std::vector<uint8_t> prefix(100, 0xAB);
    // Leaves the position at 100, the end of the stream, so the save finds nothing in its way and
    // starts there.
    out.WriteBuffer(prefix.data(), 100);
    g.SaveToStream(out);
    const auto all = bytesOf(out);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 100), prefix);
    // Cut out of its stream the file must still decode, which it does only if its offsets count
    // from its own start and not from that of the stream.
    const std::vector<uint8_t> file(all.begin() + 100, all.end());
    EXPECT_TRUE(pageMatchesRgba(g, file, 0));
}

TEST(TiffWriter, AnEmptyPageIsRefused)
{
    // No NewImage was called, so there are no pixels. The refusal must come before the header is
    // written, hence the check that the stream is still empty.
    TTiffGraphic g;
    TMemoryStream out;
    EXPECT_THROW(g.SaveToStream(out), EReviriduError);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(TiffWriter, AStreamThatFailsAfterNBytesNeverCountsAsWritten)
{
    TTiffGraphic g;
    paint(g, ifTrueColor, 64, 40);
    g.SetCompression(tcNone);
    // A complete save first, to learn the size. Without compression the size does not change
    // between saves, so the budgets can be counted back from the end.
    const auto full = save(g);
    const int64_t size = static_cast<int64_t>(full.size());
    // Both ways a stream can fail, by reporting fewer bytes or by throwing. The budgets stop in
    // and right after the 8-byte header, in the pixels and close to the end, where an error in the
    // last writes must still reach the caller.
    for (const FailureMode mode : {FailureMode::ShortCount, FailureMode::Throw})
        for (int64_t budget :
             {int64_t{0}, int64_t{4}, int64_t{8}, int64_t{100}, size / 2, size - 200, size - 10, size - 1}) {
            SCOPED_TRACE(budget);
            FailingStream out(budget, -1, mode);
            EXPECT_ANY_THROW(g.SaveToStream(out));
        }
    // libtiff writes some bytes twice (the header, the link), so allow for that.
    FailingStream enough(2 * size, -1, FailureMode::ShortCount);
    // Shows that the failures above come from the budget: the same kind of stream with room enough
    // accepts the page, and the graphic still saves after all those failed attempts.
    EXPECT_NO_THROW(g.SaveToStream(enough));
}
