// Tests of the one-handle page reader and writer: the same pages as the one-page-per-call
// operations, in any order, from memory and file streams, and the same failures.
#include "tests/support/MessageOf.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStreams.h"
#include "tests/tiff/TiffTestUtil.h"
#include "tiff/TiffPages.h"

#include <tiffio.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

using namespace testsupport;
using namespace tifftest;

namespace {

PageSpec pageOf(uint32_t w, uint32_t h, uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t compression,
                uint32_t seed)
{
    const uint32_t max = (1u << bits) - 1;
    PageSpec p = MakePage(w, h, bits, samples, photometric, compression, [=](uint32_t x, uint32_t y, uint32_t s) {
        return ((x / 3) * 5 + y * 3 + s * 7 + seed) % (max + 1);
    });
    p.rowsPerStrip = 5;
    if (compression == COMPRESSION_CCITTFAX3)
        p.group3Options = 1;
    if (photometric == PHOTOMETRIC_PALETTE) {
        const uint32_t entries = 1u << bits;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < entries; ++i)
                p.colorMap.push_back(static_cast<uint16_t>((i * (37 + c * 20)) & 0xFF));
    }
    return p;
}

// A source of every kind of page: fax codings both ways round, uncompressed and
// PackBits bilevel, grey, palette, colour, and a tiled uncompressed page that
// libtiff can decode only from memory.
std::vector<uint8_t> mixedSource()
{
    std::vector<PageSpec> pages = {
        pageOf(1728, 23, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1),
        pageOf(61, 17, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4, 2),
        pageOf(33, 9, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 3),
        pageOf(40, 12, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 4),
        pageOf(21, 7, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 5),
        pageOf(19, 8, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 6),
    };
    PageSpec tiled = pageOf(32, 32, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 7);
    tiled.rowsPerStrip.reset();
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    pages.push_back(tiled);
    pages.push_back(pageOf(1728, 40, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 8));
    return BuildTiff(pages);
}

::testing::AssertionResult sameLoad(const TTiffGraphic& a, const TTiffGraphic& b)
{
    if (a.GetImageFormat() != b.GetImageFormat())
        return ::testing::AssertionFailure() << "formats differ";
    if (a.GetCompression() != b.GetCompression())
        return ::testing::AssertionFailure() << "compressions differ";
    if (a.GetRowsPerStrip() != b.GetRowsPerStrip())
        return ::testing::AssertionFailure() << "rows per strip differ";
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return ::testing::AssertionFailure() << "sizes differ";
    const size_t bytes = static_cast<size_t>(a.GetBytesPerLine()) * static_cast<size_t>(a.GetHeight());
    if (bytes > 0 && std::memcmp(a.GetBits(), b.GetBits(), bytes) != 0)
        return ::testing::AssertionFailure() << "pixel bytes differ";
    return ::testing::AssertionSuccess();
}

// The bytes of a file with every DateTime value ("yyyy:mm:dd hh:nn:ss") blanked.
std::vector<uint8_t> withoutTimes(std::vector<uint8_t> bytes)
{
    for (size_t i = 0; i + 19 <= bytes.size(); ++i) {
        static const char shape[] = "dddd:dd:dd dd:dd:dd";
        bool match = true;
        for (size_t k = 0; k < 19 && match; ++k)
            match = shape[k] == 'd' ? bytes[i + k] >= '0' && bytes[i + k] <= '9' : bytes[i + k] == shape[k];
        if (match)
            for (size_t k = 0; k < 19; ++k)
                if (shape[k] == 'd')
                    bytes[i + k] = '0';
    }
    return bytes;
}

// Raw libtiff on bytes held in memory, for references independent of the reader.
struct RawTiff {
    explicit RawTiff(const std::vector<uint8_t>& bytes)
    {
        loadStream(stream, bytes);
        tiff = TIFFClientOpen(
            "", "rm", &stream,
            [](thandle_t h, tdata_t b, tsize_t n) -> tsize_t { return static_cast<TStream*>(h)->Read(b, n); },
            [](thandle_t, tdata_t, tsize_t) -> tsize_t { return -1; },
            [](thandle_t h, toff_t o, int w) -> toff_t {
                return static_cast<toff_t>(
                    static_cast<TStream*>(h)->Seek(static_cast<int64_t>(o), static_cast<TSeekOrigin>(w)));
            },
            [](thandle_t) { return 0; },
            [](thandle_t h) -> toff_t { return static_cast<toff_t>(static_cast<TStream*>(h)->GetSize()); },
            [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {});
        if (!tiff)
            throw std::runtime_error("libtiff cannot open the fixture");
    }
    ~RawTiff() { TIFFClose(tiff); }
    RawTiff(const RawTiff&) = delete;
    RawTiff& operator=(const RawTiff&) = delete;

    TMemoryStream stream;
    TIFF* tiff = nullptr;
};

}  // namespace

TEST(TiffPageReader, LoadsEveryPageAsSingleLoadDoesInEitherOrderFromMemoryAndFile)
{
    const auto file = mixedSource();
    TempDir dir;
    const std::string path = dir.writeFile("mixed.tif", std::vector<unsigned char>(file.begin(), file.end()));
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
        TMemoryStream memory;
        loadStream(memory, file);
        TFileStream disk(path, fmOpenRead, fmShareExclusive);
        TStream& stream = fromFile ? static_cast<TStream&>(disk) : memory;

        TTiffPageReader reader(stream);
        ASSERT_EQ(reader.PageCount(), 8);
        std::vector<int32_t> order;
        for (int32_t n = 8; n >= 1; --n)
            order.push_back(n);
        for (int32_t n = 1; n <= 8; ++n)
            order.push_back(n);
        order.push_back(4);
        for (const int32_t n : order) {
            SCOPED_TRACE("page " + std::to_string(n));
            TTiffGraphic expected, got;
            TMemoryStream alone;
            loadStream(alone, file);
            expected.SingleLoadFromStream(alone, n);
            reader.LoadPage(got, n);
            EXPECT_TRUE(sameLoad(got, expected));
        }
    }
}

TEST(TiffPageReader, RefusesWhatSingleLoadRefuses)
{
    TMemoryStream notTiff;
    loadStream(notTiff, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    EXPECT_EQ(MessageOf([&] { TTiffPageReader reader(notTiff); }), "ETiffError TIFFOpen");

    TMemoryStream two;
    loadStream(two, BuildTiff({pageOf(8, 8, 1, 1, 0, COMPRESSION_NONE, 1), pageOf(8, 8, 8, 1, 1, COMPRESSION_LZW, 2)}));
    TTiffPageReader reader(two);
    TTiffGraphic g;
    EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 0); }), "ETiffError TIFFSetDirectory: Page = 0");
    EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 3); }), "ETiffError TIFFSetDirectory: Page = 3");
    EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 2); }), "LZW compression not supported");
    // A failed page leaves the reader usable.
    EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 1); }), "no exception");
    EXPECT_EQ(g.GetWidth(), 8);
}

TEST(TiffPageReader, AFaxRowThatCannotBeDecodedFailsThePageAsTheRowReaderDid)
{
    // Three 40-row strips; the second strip's data breaks off halfway.
    PageSpec fax = pageOf(1728, 120, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 9);
    fax.rowsPerStrip = 40;
    auto file = BuildTiff({fax});
    RawTiff raw(file);
    const uint64_t offset = TIFFGetStrileOffset(raw.tiff, 1), count = TIFFGetStrileByteCount(raw.tiff, 1);
    ASSERT_GT(count, 4u);
    std::fill(file.begin() + static_cast<ptrdiff_t>(offset + count / 2),
              file.begin() + static_cast<ptrdiff_t>(offset + count), 0);

    // The reference: libtiff's row reader up to the first row it cannot decode.
    RawTiff broken(file);
    const auto rowBytes = static_cast<size_t>(TIFFScanlineSize(broken.tiff));
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(rowBytes);
    while (rows.size() < 120 && TIFFReadScanline(broken.tiff, row.data(), static_cast<uint32_t>(rows.size()), 0) == 1)
        rows.push_back(row);
    ASSERT_GT(rows.size(), 40u);
    ASSERT_LT(rows.size(), 80u);

    TMemoryStream source;
    loadStream(source, file);
    TTiffPageReader reader(source);
    TTiffGraphic g;
    EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 1); }), "ETiffError TIFFReadScanline");
    // The rows before the broken one are there as decoded (not yet negated), the rest is zero.
    ASSERT_EQ(g.GetHeight(), 120);
    for (uint32_t y = 0; y < 120; ++y) {
        const std::vector<uint8_t> expected = y < rows.size() ? rows[y] : std::vector<uint8_t>(rowBytes, 0);
        ASSERT_EQ(std::vector<uint8_t>(g.GetScanLine(int32_t(y)), g.GetScanLine(int32_t(y)) + rowBytes), expected)
            << "row " << y;
    }
}

// A fax whose transfer broke off is never a shorter document: wherever it is cut
// (inside page data, between data and directory, inside a directory, exactly at
// a directory's offset), either every page loads or the reader refuses it.
TEST(TiffPageReader, ATornFaxIsRefusedWhereverItIsCut)
{
    std::vector<PageSpec> pages;
    for (uint32_t i = 0; i < 5; ++i)
        pages.push_back(
            pageOf(1728, 30, 1, 1, PHOTOMETRIC_MINISWHITE, i % 2 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3, i));
    const auto file = BuildTiff(pages);
    std::vector<uint64_t> directories;
    {
        RawTiff raw(file);
        do
            directories.push_back(TIFFCurrentDirOffset(raw.tiff));
        while (TIFFReadDirectory(raw.tiff));
    }
    ASSERT_EQ(directories.size(), 5u);

    // Named cuts before page k's directory (k from 2, counted from 1).
    const struct {
        const char* where;
        int64_t fromDirectory;
        const char* message;  // with k for %
    } named[] = {
        {"exactly at the directory", 0, "the file ends before page %"},
        {"inside its entry count", 1, "the file ends before page %"},
        {"inside its entries", 2 + 12 * 3, "the file ends inside page %"},
        {"between the data and the directory", -1, "the file ends before page %"},
        {"inside the page's data", -300, "the file ends before page %"},
    };
    for (size_t k = 1; k < directories.size(); ++k) {
        for (const auto& c : named) {
            const auto cut = static_cast<size_t>(static_cast<int64_t>(directories[k]) + c.fromDirectory);
            SCOPED_TRACE("page " + std::to_string(k + 1) + ", " + c.where + " (" + std::to_string(cut) + " bytes)");
            TMemoryStream torn;
            loadStream(torn, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));
            std::string expected = c.message;
            expected.replace(expected.find('%'), 1, std::to_string(k + 1));
            EXPECT_EQ(MessageOf([&] { TTiffPageReader reader(torn); }), expected);
        }
    }

    // Every other length: never fewer pages than the whole fax without a failure.
    for (size_t cut = 0; cut < file.size(); cut += 97) {
        SCOPED_TRACE(std::to_string(cut) + " bytes");
        TMemoryStream torn;
        loadStream(torn, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));
        int32_t loaded = 0;
        try {
            TTiffPageReader reader(torn);
            TTiffGraphic g;
            for (int32_t n = 1; n <= reader.PageCount(); ++n, ++loaded)
                reader.LoadPage(g, n);
        } catch (const Exception&) {
            continue;
        }
        EXPECT_EQ(loaded, 5);
    }

    // The whole fax, and a chain that loops back, stay as they were.
    TMemoryStream whole;
    loadStream(whole, file);
    EXPECT_EQ(TTiffPageReader(whole).PageCount(), 5);
    ASSERT_EQ(file[0], 'I');
    auto looped = file;
    const uint64_t last = directories.back();
    const size_t link = last + 2 + 12 * (looped[last] | looped[last + 1] << 8);
    for (size_t i = 0; i < 4; ++i)
        looped[link + i] = static_cast<uint8_t>(directories[1] >> (8 * i));
    TMemoryStream loop;
    loadStream(loop, looped);
    EXPECT_EQ(TTiffPageReader(loop).PageCount(), 5);
}

// Some writers leave a stray link after the last page; when that page says it is
// the last (PageNumber counts the pages read), the document is whole.
TEST(TiffPageReader, AStrayLinkAfterAPageThatSaysItIsTheLastIsNoTear)
{
    const struct {
        uint16_t total;
        const char* message;
    } cases[] = {{2, "no exception"}, {0, "the file ends before page 3"}, {3, "the file ends before page 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("pages said: " + std::to_string(c.total));
        std::vector<PageSpec> pages;
        for (uint16_t i = 0; i < 2; ++i) {
            pages.push_back(pageOf(64, 8, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, i));
            pages.back().pageNumber = {i, c.total};
        }
        auto file = BuildTiff(pages);
        RawTiff raw(file);
        ASSERT_TRUE(TIFFSetDirectory(raw.tiff, 1));
        const uint64_t last = TIFFCurrentDirOffset(raw.tiff);
        const size_t link = last + 2 + 12 * (file[last] | file[last + 1] << 8);
        for (size_t i = 0; i < 4; ++i)
            file[link + i] = static_cast<uint8_t>(0xFFFF >> (8 * i));
        TMemoryStream stream;
        loadStream(stream, file);
        EXPECT_EQ(MessageOf([&] {
                      TTiffPageReader reader(stream);
                      EXPECT_EQ(reader.PageCount(), 2);
                  }),
                  c.message);
    }
}

// A tiny file that claims a page beyond what any fax or scan decodes to is
// refused by the conversion's reader before anything is allocated; the one-page
// load keeps its own bound.
TEST(TiffPageReader, APageOverAGibibyteIsRefusedBeforeAllocation)
{
    const struct {
        uint32_t width, height;
        uint16_t bits, samples, photometric, compression;
        const char* message;
    } cases[] = {
        {100000, 100000, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
         "page too large: 100000 x 100000 pixels take 1192 MiB decoded, more than the 1024 MiB a page may take"},
        {20000, 20000, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE,
         "page too large: 20000 x 20000 pixels take 1144 MiB decoded, more than the 1024 MiB a page may take"},
        // A long fax's width: its stored strip is refused for passing on as well.
        {1728, 6000000, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
         "page too large: 1728 x 6000000 pixels take 1235 MiB decoded, more than the 1024 MiB a page may take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        PageSpec page = pageOf(8, 1, c.bits, c.samples, c.photometric, c.compression, 1);
        page.rowsPerStrip = std::nullopt;  // one strip, whatever the height claimed
        auto file = BuildTiff({page});
        claimSize(file, c.width, c.height);
        TMemoryStream stream;
        loadStream(stream, file);
        TTiffPageReader reader(stream);
        TTiffGraphic g;
        EXPECT_EQ(MessageOf([&] { reader.LoadPage(g, 1); }), c.message);
        EXPECT_EQ(g.GetWidth(), 0);
        TGroup4Strip strip;
        EXPECT_FALSE(reader.LocateGroup4Strip(1, strip));
    }
}

namespace {

// Rows of page index about which raw libtiff reports anything while its row
// reader decodes them: what a reader of the page has to say was mended.
uint32_t rowsLibtiffComplainsAbout(const std::vector<uint8_t>& file, uint16_t index,
                                   std::vector<std::vector<uint8_t>>& rows)
{
    static uint64_t messages;
    messages = 0;
    const TIFFErrorHandlerExt count = [](thandle_t, const char*, const char*, va_list) { ++messages; };
    const TIFFErrorHandlerExt oldError = TIFFSetErrorHandlerExt(count);
    const TIFFErrorHandlerExt oldWarning = TIFFSetWarningHandlerExt(count);
    uint32_t damaged = 0;
    {
        RawTiff raw(file);
        TIFFSetDirectory(raw.tiff, index);
        uint32_t height = 0;
        TIFFGetField(raw.tiff, TIFFTAG_IMAGELENGTH, &height);
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(raw.tiff)));
        for (uint32_t y = 0; y < height; ++y) {
            const uint64_t before = messages;
            if (TIFFReadScanline(raw.tiff, row.data(), y, 0) != 1)
                throw std::runtime_error("libtiff gives up on the fixture");
            damaged += messages != before;
            rows.push_back(row);
        }
    }
    TIFFSetErrorHandlerExt(oldError);
    TIFFSetWarningHandlerExt(oldWarning);
    return damaged;
}

}  // namespace

// A fax page with damaged codes loads with the rows libtiff fills in, and the
// reader tells how many rows that took, for that page alone; its stored strip
// is never handed on as it is, which would hide the damage.
TEST(TiffPageReader, RowsLibtiffMendsAreCountedPerPage)
{
    const struct {
        const char* name;
        uint16_t compression;
        std::optional<uint32_t> rowsPerStrip;
    } cases[] = {
        {"g4-one-strip", COMPRESSION_CCITTFAX4, std::nullopt},
        {"g3-2d-strips-of-64", COMPRESSION_CCITTFAX3, 64u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpec fax = MakePage(1728, 256, 1, 1, PHOTOMETRIC_MINISWHITE, c.compression,
                                [](uint32_t x, uint32_t y, uint32_t) { return (x / 13 + y / 7 + x * y % 5) % 3 == 0; });
        fax.rowsPerStrip = c.rowsPerStrip;
        if (c.compression == COMPRESSION_CCITTFAX3)
            fax.group3Options = GROUP3OPT_2DENCODING;
        auto file = BuildTiff({fax, fax, fax});
        ZeroInsideStrip(file, 1, c.rowsPerStrip ? 1 : 0, 199);
        std::vector<std::vector<uint8_t>> rows;
        const uint32_t expected = rowsLibtiffComplainsAbout(file, 1, rows);
        ASSERT_GT(expected, 0u);

        TMemoryStream source;
        loadStream(source, file);
        TTiffPageReader reader(source);
        TTiffGraphic g;
        TGroup4Strip strip;
        for (const int32_t page : {1, 2, 3}) {
            SCOPED_TRACE(page);
            const bool damaged = page == 2;
            EXPECT_EQ(reader.LocateGroup4Strip(page, strip), c.compression == COMPRESSION_CCITTFAX4 && !damaged);
            EXPECT_EQ(reader.DamagedRows(), 0u);
            reader.LoadPage(g, page);
            EXPECT_EQ(reader.DamagedRows(), damaged ? expected : 0u);
        }
        // The page holds what libtiff's row reader gives, black as 0.
        reader.LoadPage(g, 2);
        for (uint32_t y = 0; y < 256; ++y) {
            std::vector<uint8_t> row(g.GetScanLine(int32_t(y)), g.GetScanLine(int32_t(y)) + rows[y].size());
            for (uint8_t& b : row)
                b = static_cast<uint8_t>(~b);
            ASSERT_EQ(row, rows[y]) << "row " << y;
        }
    }
}

TEST(TiffPageWriter, WritesTheBytesThatAppendingPageByPageWrites)
{
    const auto file = mixedSource();
    TMemoryStream source;
    loadStream(source, file);
    TTiffPageReader reader(source);
    const TTiffCompression compressions[] = {tcNone, tcPackbits, tcGroup3_1d, tcGroup3_2d, tcGroup4};
    for (const TTiffCompression c : compressions) {
        SCOPED_TRACE(TiffCompressionStr(c));
        TMemoryStream appended, written;
        TTiffPageWriter writer(written);
        EXPECT_EQ(written.GetSize(), 0) << "nothing before the first page";
        int32_t pages = 0;
        for (int32_t n = 1; n <= reader.PageCount(); ++n) {
            TTiffGraphic g;
            reader.LoadPage(g, n);
            // Pages that the compression does not suit are left out, as the job would fail on them.
            try {
                g.SetCompression(c);
            } catch (const EReviriduError&) {
                continue;
            }
            g.AppendToStream(appended);
            writer.Append(g);
            ++pages;
            // Complete after every page.
            EXPECT_EQ(withoutTimes(bytesOf(written)), withoutTimes(bytesOf(appended))) << "after page " << n;
        }
        EXPECT_EQ(CountPages(bytesOf(written)), static_cast<uint32_t>(pages));
    }
}

// A page held in one strip of more than 16 MiB is read and written a row at a
// time: the same rows come back, in PackBits and in both fax codings.
TEST(TiffPageWriter, APageInOneLargeStripKeepsEveryRow)
{
    PageSpec big = pageOf(4352, 32000, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 3);
    big.rowsPerStrip = 32000;
    const auto file = BuildTiff({big});
    TMemoryStream source;
    loadStream(source, file);
    TTiffPageReader reader(source);
    TTiffGraphic g;
    reader.LoadPage(g, 1);
    const size_t rowBytes = RowBytes(big);
    for (const TTiffCompression compression : {tcPackbits, tcGroup4, tcGroup3_2d}) {
        SCOPED_TRACE(static_cast<int>(compression));
        g.SetCompression(compression);
        TMemoryStream written;
        TTiffPageWriter(written).Append(g);
        RawTiff raw(bytesOf(written));
        uint32_t rowsPerStrip = 0;
        ASSERT_TRUE(TIFFGetField(raw.tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
        EXPECT_EQ(rowsPerStrip, 32000u);
        uint16_t photometric = 0;
        ASSERT_TRUE(TIFFGetField(raw.tiff, TIFFTAG_PHOTOMETRIC, &photometric));
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < 32000; ++y) {
            ASSERT_EQ(TIFFReadScanline(raw.tiff, row.data(), y, 0), 1) << "row " << y;
            if (photometric != PHOTOMETRIC_MINISWHITE)
                for (auto& b : row)
                    b = static_cast<uint8_t>(~b);
            ASSERT_EQ(0, std::memcmp(row.data(), big.data.data() + y * rowBytes, rowBytes)) << "row " << y;
        }
    }
}

TEST(TiffPageWriter, RefusesAStreamWithDataAndEveryPageAfterAFailure)
{
    TTiffGraphic g;
    TMemoryStream source;
    loadStream(source, BuildTiff({pageOf(64, 30, 1, 1, 0, COMPRESSION_CCITTFAX4, 1)}));
    g.SingleLoadFromStream(source, 1);

    TMemoryStream full;
    loadStream(full, {1, 2, 3});
    TTiffPageWriter refused(full);
    EXPECT_EQ(MessageOf([&] { refused.Append(g); }), "ETiffError TIFFOpen");
    EXPECT_EQ(bytesOf(full), (std::vector<uint8_t>{1, 2, 3}));

    TTiffGraphic empty;
    TMemoryStream out;
    TTiffPageWriter writer(out);
    EXPECT_EQ(MessageOf([&] { writer.Append(empty); }), "Cannot write an empty image");
    EXPECT_EQ(out.GetSize(), 0);

    FailingStream failing(100);
    TTiffPageWriter broken(failing);
    EXPECT_NE(MessageOf([&] { broken.Append(g); }), "no exception");
    EXPECT_EQ(MessageOf([&] { broken.Append(g); }), "ETiffError TIFFWriteDirectory");
}
