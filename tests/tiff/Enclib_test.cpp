// Tests of libtiff bound to streams: open modes, page counting, raising accessors, faulty streams.
#include "tiff/Enclib.h"

#include "imaging/EnMisc.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

using TiffPtr = std::unique_ptr<TIFF, Enclib::TiffCloser>;

// Replaces the whole content: the size goes to 0 first, so that a shorter file leaves no tail of a
// longer one behind.
void load(TMemoryStream& stream, const std::vector<uint8_t>& bytes)
{
    stream.SetSize(0);
    // An empty vector may hand out a null data pointer, so nothing is written and the stream stays
    // at size 0.
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position behind the last byte; the code under test has to find the file
    // from its start.
    stream.SetPosition(0);
}

// Copies the stream's memory, independent of its position, so the result stays comparable after
// the stream is written to again or destroyed.
std::vector<uint8_t> bytesOf(TMemoryStream& stream)
{
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

// One bit per sample, where 1 is white because the page is min-is-black. The default 16 pixels
// fill 2 bytes a row. Tests tell pages apart by their width, and some expect exactly 16 from the
// default.
PageSpec bwPage(uint32_t width = 16, uint32_t height = 4)
{
    return MakePage(width, height, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                    [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 3 == 0 ? 1u : 0u; });
}

uint32_t readU32(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened before its shift, so that a top byte of 0x80 or more does not run into
    // the sign of an int. All four bytes from at onwards must lie inside b.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t readU16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Offsets of the directories of a little-endian classic TIFF, following the chain.
std::vector<uint32_t> directoryOffsets(const std::vector<uint8_t>& b)
{
    std::vector<uint32_t> out;
    uint32_t off = readU32(b, 4);
    // The limit of 100 ends the walk on a chain that loops, where the offset would never become 0.
    while (off != 0 && out.size() < 100) {
        out.push_back(off);
        // A directory is a 2-byte entry count, 12 bytes for each entry and a 4-byte link to the
        // next. With 10 entries at offset 100 the link lies at 100 + 2 + 120 = 222.
        off = readU32(b, off + 2 + 12 * readU16(b, off));
    }
    return out;
}

// Overwrites four bytes in place, lowest first, so 0x7FFFFFF0 is stored as F0 FF FF 7F. The file
// keeps its length and its other offsets stay valid.
void writeU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(EnclibOpen, ReadRefusesWhatIsNoTiff)
{
    const std::vector<uint8_t> tiff = BuildTiff({bwPage()});
    std::vector<uint8_t> noFirstDirectory = tiff;
    // Byte order and version remain valid; only the link to the first directory is cleared, so the
    // refusal can come only from the missing directory.
    writeU32(noFirstDirectory, 4, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {'I', 'I', 42}},
        {"text", std::vector<uint8_t>(64, 'x')},
        {"first directory offset 0", noFirstDirectory},
        {"header only", std::vector<uint8_t>(tiff.begin(), tiff.begin() + 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the handle in each round, so the handle is closed while its stream still
        // exists.
        TMemoryStream stream;
        load(stream, c.bytes);
        // The capture encloses the open alone and ends before the expectations, so their own
        // failure messages are not swallowed by it.
        testing::internal::CaptureStderr();
        TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(printed, "") << "libtiff must stay silent";
        EXPECT_EQ(bytesOf(stream), c.bytes) << "reading never writes";
    }
}

TEST(EnclibOpen, AppendToEmptyStreamWritesOnlyTheHeader)
{
    TMemoryStream stream;
    TiffPtr handle(Enclib::TIFFOpen(stream, omAppend));
    ASSERT_NE(handle, nullptr);
    // Byte order II, version 42 and a first-directory offset of 0. The comparison runs while the
    // handle is still open, so the header must reach the stream on opening and not on closing.
    const std::vector<uint8_t> header = {'I', 'I', 42, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(stream), header);
}

TEST(EnclibOpen, WriteModeWritesAPageThatRawLibtiffReads)
{
    TMemoryStream stream;
    {
        // The handle lives in an inner scope because libtiff writes the directory when it closes.
        // Taking the bytes before that would give a file without a complete page.
        TiffPtr handle(Enclib::TIFFOpen(stream, omWrite));
        ASSERT_NE(handle, nullptr);
        Enclib::SetIntField(handle.get(), TIFFTAG_IMAGEWIDTH, 8);
        Enclib::SetIntField(handle.get(), TIFFTAG_IMAGELENGTH, 2);
        Enclib::SetIntField(handle.get(), TIFFTAG_BITSPERSAMPLE, 8);
        Enclib::SetIntField(handle.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        Enclib::SetFloatField(handle.get(), TIFFTAG_XRESOLUTION, 204.0f);
        Enclib::SetTextField(handle.get(), TIFFTAG_SOFTWARE, "probe");
        uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The size and sample tags have to be set before the first scanline, since libtiff derives
        // the row layout from them. Both rows use the same buffer, hence the sequence 1 to 8 twice
        // in the decoded page.
        ASSERT_EQ(Enclib::Call(::TIFFWriteScanline, handle.get(), row, 0, 0), 1);
        ASSERT_EQ(Enclib::Call(::TIFFWriteScanline, handle.get(), row, 1, 0), 1);
    }
    const auto bytes = bytesOf(stream);
    EXPECT_EQ(CountPages(bytes), 1u);
    float x = 0;
    std::string software;
    EXPECT_TRUE(ReadTagFloat(bytes, 0, TIFFTAG_XRESOLUTION, x));
    // 204 is exact both as a float and as a TIFF rational, so the values can be compared without a
    // tolerance.
    EXPECT_EQ(x, 204.0f);
    EXPECT_TRUE(ReadTagString(bytes, 0, TIFFTAG_SOFTWARE, software));
    EXPECT_EQ(software, "probe");
    EXPECT_EQ(DecodeRaw(bytes, 0), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(EnclibCount, CountsTheChainAndStopsAtLoopsAndBrokenDirectories)
{
    const auto one = BuildTiff({bwPage()});
    const auto three = BuildTiff({bwPage(), bwPage(24, 5), bwPage(8, 3)});
    const auto offsets = directoryOffsets(three);
    // A hard stop, because offsets[1] and offsets[2] are indexed below to place the altered links.
    ASSERT_EQ(offsets.size(), 3u);

    auto loopToFirst = three;
    // The last directory's link is 0 in the built file and now names the first one. The count must
    // end on meeting a directory it has already seen: 1, 2, 3, then the first again, giving 3.
    writeU32(loopToFirst, offsets[2] + 2 + 12 * readU16(three, offsets[2]), offsets[0]);
    auto loopToItself = three;
    writeU32(loopToItself, offsets[1] + 2 + 12 * readU16(three, offsets[1]), offsets[1]);
    auto thirdBeyondEnd = three;
    // The offset lies far behind the end of the small file, so the second page still counts and
    // the walk ends there with 2 pages instead of raising.
    writeU32(thirdBeyondEnd, offsets[1] + 2 + 12 * readU16(three, offsets[1]), 0x7FFFFFF0);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t pages;
    } cases[] = {
        {"one page", one, 1},
        {"three pages", three, 3},
        {"last link back to the first", loopToFirst, 3},
        {"second links to itself", loopToItself, 2},
        {"third directory unreadable", thirdBeyondEnd, 2},
        {"big-endian three pages", BuildTiff({bwPage(), bwPage(), bwPage()}, true), 3},
        {"BigTIFF two pages", BuildTiff({bwPage(), bwPage()}, false, true), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        load(stream, c.bytes);
        TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(Enclib::TiffImageCount(handle.get()), c.pages);
    }
}

TEST(EnclibAccessors, FailuresRaiseWithTheirTexts)
{
    TMemoryStream stream;
    load(stream, BuildTiff({bwPage()}));
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    ASSERT_NE(handle, nullptr);
    TIFF* t = handle.get();
    uint16_t u16 = 0;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    const char* text = "x";
    // No tag libtiff knows has this number, so its setters refuse it whatever the value.
    const int32_t unknownTag = 65000;

    // A missing tag is of kind MissingTag, with the tag and libtiff's name for it;
    // a refused setter says only its text.
    const struct {
        const char* name;
        // The calls hold references to the handle and the output variables above, so they may run
        // only within this test.
        std::function<void()> call;
        std::string message;
        FailureKind kind;
        uint32_t tag;
        std::string tagName;
    } cases[] = {
        {"ResolutionUnit missing, although libtiff knows a default",
         [&] { Enclib::GetRequiredField(t, TIFFTAG_RESOLUTIONUNIT, &u16); }, "ETiffError TIFFGetField: Tag = 296",
         FailureKind::MissingTag, 296, "ResolutionUnit"},
        {"ColorMap missing", [&] { Enclib::GetRequiredField(t, TIFFTAG_COLORMAP, &r, &g, &b); },
         "ETiffError TIFFGetField3: Tag = 320", FailureKind::MissingTag, 320, "ColorMap"},
        {"int setter, unknown tag", [&] { Enclib::SetIntField(t, unknownTag, 1); },
         "ETiffError TIFFSetIntField: Tag = 65000", FailureKind::Unknown, 0, ""},
        {"float setter, unknown tag", [&] { Enclib::SetFloatField(t, unknownTag, 1.0f); },
         "ETiffError TIFFSetFloatField: Tag = 65000", FailureKind::Unknown, 0, ""},
        {"text setter, unknown tag", [&] { Enclib::SetTextField(t, unknownTag, text); },
         "ETiffError TIFFSetField: Tag = 65000", FailureKind::Unknown, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only if the call returns normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no error raised";
        } catch (const ETiffError& e) {
            EXPECT_EQ(e.Message(), c.message);
            // The message carries the tag number in every case, but only the getters also fill in
            // the structured failure; after a refused setter the tag stays 0 and the name empty.
            EXPECT_EQ(e.Failure().kind, c.kind);
            EXPECT_EQ(e.Failure().tag, c.tag);
            EXPECT_EQ(e.Failure().name, c.tagName);
        }
    }
}

TEST(EnclibAccessors, AnOptionalTagThatIsMissingLeavesTheValueAndRaisesNothing)
{
    TMemoryStream stream;
    load(stream, BuildTiff({bwPage()}));
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    ASSERT_NE(handle, nullptr);
    // 7 is no valid resolution unit, so finding it again proves that the accessor did not write to
    // the variable.
    uint16_t unit = 7, number = 7, total = 7;
    EXPECT_FALSE(Enclib::GetOptionalField(handle.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_EQ(unit, 7);
    EXPECT_FALSE(Enclib::GetOptionalField(handle.get(), TIFFTAG_PAGENUMBER, &number, &total));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(total, 7);
    // The same missing tag, now asked for with libtiff's default: the call succeeds and unit goes
    // from 7 to RESUNIT_INCH.
    EXPECT_TRUE(Enclib::GetDefaultedField(handle.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_EQ(unit, RESUNIT_INCH);
    uint32_t width = 0;
    EXPECT_TRUE(Enclib::GetOptionalField(handle.get(), TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_EQ(width, 16u);
}

TEST(EnclibAccessors, GetFieldYieldsLibraryDefaultsOnlyForWhatItSetsItself)
{
    TMemoryStream stream;
    load(stream, BuildTiff({bwPage()}));
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    ASSERT_NE(handle, nullptr);
    // 99 is not the expected value of either tag, so each comparison shows that the accessor
    // really stored something.
    uint16_t compression = 99, planar = 99;
    Enclib::GetRequiredField(handle.get(), TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    Enclib::GetRequiredField(handle.get(), TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
}

TEST(EnclibDirectories, SelectionBeyondTheLastPageReturnsZero)
{
    TMemoryStream stream;
    load(stream, BuildTiff({bwPage(), bwPage(24, 5)}));
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    ASSERT_NE(handle, nullptr);
    // Directories count from 0 here, so 1 is the second and last page, and 2 is the first number
    // outside the chain.
    EXPECT_NE(Enclib::Call(::TIFFSetDirectory, handle.get(), 1), 0);
    EXPECT_EQ(Enclib::Call(::TIFFSetDirectory, handle.get(), 2), 0);
    // 70000 does not fit in 16 bits; even cut down to 70000 - 65536 = 4464 it names no page of
    // this file.
    EXPECT_EQ(Enclib::Call(::TIFFSetDirectory, handle.get(), 70000), 0);
}

TEST(EnclibAppend, NewPageTakesTheFileByteOrderAndLinksBehindTheLast)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TMemoryStream stream;
        const auto original = BuildTiff({bwPage(), bwPage(24, 5)}, bigEndian);
        load(stream, original);
        {
            // Closing at the end of this scope writes the new directory and its link, so the bytes
            // are taken only afterwards.
            TiffPtr handle(Enclib::TIFFOpen(stream, omAppend));
            ASSERT_NE(handle, nullptr);
            Enclib::SetIntField(handle.get(), TIFFTAG_IMAGEWIDTH, 8);
            Enclib::SetIntField(handle.get(), TIFFTAG_IMAGELENGTH, 1);
            Enclib::SetIntField(handle.get(), TIFFTAG_BITSPERSAMPLE, 8);
            uint8_t row[8] = {9, 8, 7, 6, 5, 4, 3, 2};
            ASSERT_EQ(Enclib::Call(::TIFFWriteScanline, handle.get(), row, 0, 0), 1);
        }
        const auto bytes = bytesOf(stream);
        EXPECT_EQ(bytes[0], bigEndian ? 'M' : 'I');
        EXPECT_EQ(CountPages(bytes), 3u);
        EXPECT_EQ(DecodeRaw(bytes, 2), std::vector<uint8_t>({9, 8, 7, 6, 5, 4, 3, 2}));
        EXPECT_EQ(DecodeRaw(bytes, 0), DecodeRaw(original, 0));
        // Only one 4-byte link inside the old data changed.
        size_t changed = 0;
        // Only the original length is compared, since the new page's data lies behind it. Each
        // differing byte adds 1.
        for (size_t i = 0; i < original.size(); ++i)
            changed += bytes[i] != original[i];
        // An upper bound rather than exactly 4: bytes of the new offset that equal the old zeros
        // do not count. An offset of 0x150 changes just two of them.
        EXPECT_LE(changed, 4u);
    }
}

TEST(EnclibStreams, ClosingLeavesTheStreamToItsOwner)
{
    auto stream = std::make_unique<TMemoryStream>();
    load(*stream, BuildTiff({bwPage()}));
    // A plain pointer, because the test closes the handle itself and then goes on using the
    // stream, which must still be alive and readable.
    TIFF* handle = Enclib::TIFFOpen(*stream, omRead);
    ASSERT_NE(handle, nullptr);
    Enclib::TIFFClose(handle);
    EXPECT_EQ(stream->Seek(0, soEnd), stream->GetSize());
    uint8_t header[2] = {};
    // The seek above left the position at the end, where a read would deliver nothing.
    stream->SetPosition(0);
    EXPECT_EQ(stream->Read(header, 2), 2);
    EXPECT_EQ(header[0], 'I');
}

TEST(EnclibStreams, AStreamThatThrowsNeverUnwindsThroughLibtiff)
{
    const auto tiff = BuildTiff({bwPage(), bwPage()});
    // The budget is how many bytes the stream delivers before it fails. 0 and 4 cut the 8-byte
    // header, 8 ends right behind it, and even 100 must not be enough to open the file and count
    // both pages.
    for (int64_t budget : {0, 4, 8, 20, 100}) {
        SCOPED_TRACE(budget);
        FailingStream stream(tiff, -1, budget, FailureMode::Throw);
        try {
            TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
            // The error may come from the open or from the count. A null handle without an
            // exception is wrong too and falls through to the failure below.
            if (handle)
                Enclib::TiffImageCount(handle.get());
            ADD_FAILURE() << "the stream's error must reach the caller";
        } catch (const EStreamError&) {
        }
    }
}

TEST(EnclibStreams, AStreamThatThrowsInsideACallReachesItsCaller)
{
    // The page is read once libtiff has its directory: the stream then fails
    // inside the library's read, and the call passes the stream's error on.
    FailingStream stream(BuildTiff({bwPage()}), -1, -1, FailureMode::Throw);
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    ASSERT_NE(handle, nullptr);
    // The budget is set to what has been consumed so far, so the very next read fails. Opening has
    // read the directory but not the pixel row.
    stream.SetReadBudget(stream.BytesRead());
    std::vector<uint8_t> row(16);
    EXPECT_THROW(Enclib::Call(::TIFFReadScanline, handle.get(), row.data(), 0, 0), EStreamError);
    // What the library does afterwards is its own: nothing is thrown twice.
    EXPECT_NO_THROW(Enclib::Call(::TIFFCurrentDirectory, handle.get()));
}

TEST(EnclibStreams, ShortReadsAtEveryByteFailCleanly)
{
    const auto tiff = BuildTiff({bwPage(64, 16), bwPage(32, 8)});
    // Runs up to and including the full size. Short reads are reported as counts and not thrown,
    // so no exception may leave the loop for any budget.
    for (int64_t budget = 0; budget <= static_cast<int64_t>(tiff.size()); ++budget) {
        SCOPED_TRACE(budget);
        FailingStream stream(tiff, -1, budget, FailureMode::ShortCount);
        TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
        // No handle is a proper outcome while the header or the first directory is cut off.
        if (!handle)
            continue;
        const int32_t pages = Enclib::TiffImageCount(handle.get());
        // An open handle has read its first directory, so at least one page counts; the second is
        // found only if the budget reaches that far.
        EXPECT_GE(pages, 1);
        EXPECT_LE(pages, 2);
    }
}

TEST(EnclibOpen, OpenTiffOwnsTheHandleOrRaises)
{
    TMemoryStream empty;
    try {
        // Where TIFFOpen returns null, OpenTiff raises, so its callers need no null check. The
        // text has no tag part, as no tag is involved.
        Enclib::OpenTiff(empty, omRead);
        ADD_FAILURE() << "an empty stream opened";
    } catch (const ETiffError& e) {
        EXPECT_EQ(e.Message(), "ETiffError TIFFOpen");
    }
    TMemoryStream stream;
    const auto file = BuildTiff({bwPage(), bwPage(24, 5), bwPage(8, 8)});
    load(stream, file);
    const Enclib::TiffHandle handle = Enclib::OpenTiff(stream, omRead);
    ASSERT_NE(handle, nullptr);
    // Pages selected by their directories' offsets, in any order.
    const auto offsets = directoryOffsets(file);
    ASSERT_EQ(offsets.size(), 3u);
    // The order goes backwards, forwards and returns to a page visited before, so selection must
    // not depend on the directory that was current.
    for (const size_t i : {2u, 0u, 1u, 2u}) {
        ASSERT_NE(Enclib::Call(::TIFFSetSubDirectory, handle.get(), offsets[i]), 0);
        EXPECT_EQ(Enclib::Call(::TIFFCurrentDirOffset, handle.get()), offsets[i]);
        uint32_t width = 0;
        Enclib::GetRequiredField(handle.get(), TIFFTAG_IMAGEWIDTH, &width);
        EXPECT_EQ(width, (std::vector<uint32_t>{16, 24, 8})[i]);
    }
}
