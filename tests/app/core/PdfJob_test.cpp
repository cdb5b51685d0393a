// Tests of the conversion job with the output type PDF: names, bytes, retries, odd folders.
#include "app/core/ConversionJob.h"
#include "app/core/PdfDocument.h"
#include "tests/app/core/JobFixture.h"
#include "tests/app/core/PdfOfPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using jobtest::listFolder;
using testsupport::PageSpec;

// The source's modification time, whole seconds and a half: the PDF's date.
constexpr int64_t kSourceSeconds = 1797487200;

// A fax of pages that tell their index apart: Group 3 2-D, a grey page, and a
// single-strip Group 4 page, so that every way into a PDF is taken.
std::vector<uint8_t> mixedSource(uint32_t pages)
{
    std::vector<PageSpec> specs;
    for (uint32_t i = 0; i < pages; ++i) {
        PageSpec p;
        p.width = 40;
        p.height = 6;
        p.xResolution = 204.0f;
        p.yResolution = 98.0f;
        p.resolutionUnit = RESUNIT_INCH;
        if (i % 3 == 1) {
            p.bitsPerSample = 8;
            p.photometric = PHOTOMETRIC_MINISBLACK;
            testsupport::FillPattern(p, [i](uint32_t x, uint32_t y, uint32_t) { return (x * 6 + y + i) & 0xFFu; });
        } else {
            p.photometric = PHOTOMETRIC_MINISWHITE;
            p.compression = i % 3 == 0 ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4;
            if (p.compression == COMPRESSION_CCITTFAX3)
                p.group3Options = GROUP3OPT_2DENCODING;
            testsupport::FillPattern(p, [i](uint32_t x, uint32_t y, uint32_t) { return ((i + y) >> (x % 16)) & 1u; });
        }
        specs.push_back(p);
    }
    return testsupport::BuildTiff(specs);
}

// The PDF that pages [first, last] of the source make, as the job must write it.
std::string expectedPdf(const std::vector<uint8_t>& source, int32_t first, int32_t last, int64_t date = kSourceSeconds)
{
    return testsupport::PdfOfPages(source, first, last, date);
}

// A Group 4 fax of one white page of width x height at 204 x 98 dpi, written
// with raw libtiff: every row of a white page under a white one codes as one
// bit, so a page of millions of rows takes a file of some hundred kilobytes.
std::vector<uint8_t> longWhiteFax(const testsupport::TempDir& dir, uint32_t width, uint32_t height)
{
    const std::string path = dir.filePath("long-white.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        throw std::runtime_error("libtiff cannot write " + path);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 98.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Each row: vertical mode 0 onto the reference row's end, the code "1".
    std::vector<uint8_t> code((height + 7) / 8, 0xFF);
    const bool written = TIFFWriteRawStrip(t, 0, code.data(), static_cast<tmsize_t>(code.size())) > 0;
    TIFFClose(t);
    if (!written)
        throw std::runtime_error("libtiff cannot write the strip of " + path);
    return testsupport::ReadFileBytes(path);
}

std::string pageName(const std::string& base, int index)
{
    return jobtest::pageName(base, ".", index, "pdf");
}

// The job's fixture with the output type PDF.
class PdfJobTest : public jobtest::JobTest {
protected:
    PdfJobTest()
    {
        m_settings.TiffOutputType = "PDF";
        m_settings.OutputSuffix = "pdf";
        DeriveSettings(m_settings);
    }

    void setSplit(bool split)
    {
        m_settings.MultiPages = split ? "Yes" : "No";
        DeriveSettings(m_settings);
    }

    // Writes a source into the collection folder with the fixed modification
    // time, or later by some seconds.
    void putSource(const std::string& name, const std::vector<uint8_t>& bytes, int64_t later = 0)
    {
        const std::string path = inPath(name);
        testsupport::WriteFileBytes(path, bytes);
        struct timespec times[2];
        times[0].tv_sec = kSourceSeconds + later;
        times[0].tv_nsec = 500000000;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    int convert(const std::string& name)
    {
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        const int result = job.ConvertFile(name);
        m_reason = job.LastOutcome().reason;
        return result;
    }

    std::string m_reason;
};

}  // namespace

TEST_F(PdfJobTest, WholeAndSplitModeWriteThePdfsOfThePagesUnderTheTiffNames)
{
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        setSplit(split);
        const std::vector<uint8_t> source = mixedSource(4);
        putSource("fax 1.FAX", source);
        ASSERT_EQ(convert("fax 1.FAX"), 0) << m_reason;
        EXPECT_EQ(m_beeps, 0);
        EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{});
        if (!split) {
            EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{"fax 1.pdf"});
            EXPECT_EQ(m_root.readFile("out/fax 1.pdf"), expectedPdf(source, 1, 4));
        } else {
            std::set<std::string> names;
            for (int p = 0; p < 4; ++p) {
                names.insert(pageName("fax 1", p));
                EXPECT_EQ(m_root.readFile("out/" + pageName("fax 1", p)), expectedPdf(source, p + 1, p + 1));
            }
            EXPECT_EQ(listFolder(m_outDir), names);
        }
        fs::remove_all(m_outDir);
        fs::create_directory(m_outDir);
    }
}

// A crash after the rename and before the source's deletion leaves the source and
// its finished output: the retry finds the same pages under the final name and
// counts them as written. Anything else there is never replaced.
TEST_F(PdfJobTest, ARetryCountsTheSamePagesAsDoneAndNothingElse)
{
    const std::vector<uint8_t> source = mixedSource(3);
    const std::string whole = expectedPdf(source, 1, 3);
    const std::string trailer = whole.substr(whole.rfind("trailer"));
    // The same pages written from a source an hour older: another date and ID.
    const std::string older = expectedPdf(source, 1, 3, kSourceSeconds - 3600);
    const struct {
        const char* name;
        bool split;
        std::string taken;  // at doc.pdf, or doc.001.pdf in split mode
        bool link;          // the name is a symbolic link to a file holding taken
        int result;
    } cases[] = {
        {"whole, the same PDF", false, whole, false, 0},
        {"split, the same page", true, expectedPdf(source, 2, 2), false, 0},
        {"whole, the same pages dated otherwise", false, older, false, 0},
        {"split, the same page dated otherwise", true, expectedPdf(source, 2, 2, kSourceSeconds - 3600), false, 0},
        // Every page is whole without the end of line after %%EOF.
        {"whole, the same PDF without its last byte", false, whole.substr(0, whole.size() - 1), false, 0},
        {"whole, the same PDF cut before its trailer", false, whole.substr(0, whole.size() - trailer.size()), false,
         -1},
        {"whole, the PDF of another page", false, expectedPdf(source, 2, 2), false, -1},
        {"split, another page", true, expectedPdf(source, 1, 1), false, -1},
        {"whole, a link to the same PDF", false, whole, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSplit(c.split);
        m_beeps = 0;
        putSource("doc.FAX", source);
        const std::string takenName = c.split ? "doc.001.pdf" : "doc.pdf";
        const std::string takenPath = m_outDir + "/" + takenName;
        if (c.link) {
            m_root.writeFile("elsewhere.pdf", c.taken);
            ASSERT_EQ(symlink(m_root.filePath("elsewhere.pdf").c_str(), takenPath.c_str()), 0);
        } else {
            m_root.writeFile("out/" + takenName, c.taken);
        }
        EXPECT_EQ(convert("doc.FAX"), c.result) << m_reason;
        EXPECT_EQ(m_beeps, c.result == 0 ? 0 : 1);
        EXPECT_EQ(fs::exists(m_inDir + "/doc.FAX"), c.result != 0);
        EXPECT_EQ(m_root.readFile(takenPath), c.taken);
        if (c.result == 0 && c.split) {
            // The pages around the one found are written as ever.
            for (const int p : {0, 2})
                EXPECT_EQ(m_root.readFile("out/" + pageName("doc", p)), expectedPdf(source, p + 1, p + 1));
        }
        if (c.result != 0) {
            EXPECT_NE(m_reason.find(takenName), std::string::npos) << m_reason;
        }
        struct stat info {};
        ASSERT_EQ(lstat(takenPath.c_str(), &info), 0);
        EXPECT_EQ(S_ISLNK(info.st_mode), c.link);
        fs::remove_all(m_outDir);
        fs::create_directory(m_outDir);
        fs::remove(m_inDir + "/doc.FAX");
    }
}

// A fax delivered again, written anew with a later time: its PDF's date and ID
// differ from the first one's, its pages do not. It counts as done, the first
// output stays as it is, and the source goes. Another fax under that name is
// still refused, and so is the same PDF in a file someone else may change.
TEST_F(PdfJobTest, TheSameFaxDeliveredAgainLaterCountsAsDone)
{
    const std::vector<uint8_t> source = mixedSource(3);
    putSource("doc.FAX", source);
    ASSERT_EQ(convert("doc.FAX"), 0) << m_reason;
    const std::string first = m_root.readFile("out/doc.pdf");
    ASSERT_EQ(first, expectedPdf(source, 1, 3));

    const struct {
        const char* name;
        std::vector<uint8_t> again;
        mode_t mode;      // of the output found under the final name
        bool otherOwner;  // root only
        int result;
        const char* reason;
    } cases[] = {
        {"the same fax", source, 0644, false, 0, ""},
        {"another fax", mixedSource(4), 0644, false, -1,
         "the output name doc.pdf is taken by a file that holds other pages"},
        {"the same fax, the output writable by everyone", source, 0666, false, -1,
         "the output name doc.pdf is taken by another user's file"},
        {"the same fax, the output another user's", source, 0644, true, -1,
         "the output name doc.pdf is taken by another user's file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && ::geteuid() != 0)
            continue;  // only root gives a file away
        m_beeps = 0;
        ASSERT_EQ(::chmod(outPath("doc.pdf").c_str(), c.mode), 0);
        ASSERT_EQ(
            ::chown(outPath("doc.pdf").c_str(), c.otherOwner ? 54321 : static_cast<uid_t>(-1), static_cast<gid_t>(-1)),
            0);
        putSource("doc.FAX", c.again, 3600);
        EXPECT_EQ(convert("doc.FAX"), c.result);
        EXPECT_EQ(m_reason, c.reason);
        EXPECT_EQ(m_beeps, c.result == 0 ? 0 : 1);
        EXPECT_EQ(fs::exists(inPath("doc.FAX")), c.result != 0);
        EXPECT_EQ(m_root.readFile("out/doc.pdf"), first);
        fs::remove(inPath("doc.FAX"));
        ASSERT_EQ(::chown(outPath("doc.pdf").c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

// One page, one answer, whatever the output type: a page over the size a page
// may take decoded is refused for PDF as for TIFF, even where its stored strip
// could be passed into the PDF without decoding; a page longer than a PDF page
// may be at the default unit (200 inches) is written in a larger unit instead.
TEST_F(PdfJobTest, APageGetsOneAnswerWhateverTheOutputType)
{
    const struct {
        uint32_t height;
        int result;
        const char* reason;
        const char* userUnit;  // in the PDF's page
    } cases[] = {
        {6000000, -1,
         "page too large: 1728 x 6000000 pixels take 1235 MiB decoded, more than the 1024 MiB a page may take",
         nullptr},
        // 1,020 inches: 73,469 points, 6 units of 12,245.
        {100000, 0, "", "/UserUnit 6 "},
        {2200, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const std::vector<uint8_t> source = longWhiteFax(m_root, 1728, c.height);
        for (const char* type : {"Group4", "PDF"}) {
            SCOPED_TRACE(type);
            const bool pdf = std::string(type) == "PDF";
            m_settings.TiffOutputType = type;
            m_settings.OutputSuffix = pdf ? "pdf" : "tif";
            DeriveSettings(m_settings);
            putSource("long.FAX", source);
            EXPECT_EQ(convert("long.FAX"), c.result);
            EXPECT_EQ(m_reason, c.reason);
            EXPECT_EQ(fs::exists(inPath("long.FAX")), c.result != 0);
            if (c.result == 0 && pdf) {
                const std::string written = m_root.readFile("out/long.pdf");
                EXPECT_EQ(written.find("/UserUnit") != std::string::npos, c.userUnit != nullptr);
                if (c.userUnit) {
                    EXPECT_NE(written.find(c.userUnit), std::string::npos);
                    EXPECT_EQ(written.rfind("%PDF-1.6", 0), 0u);
                }
            }
            fs::remove(inPath("long.FAX"));
            fs::remove_all(m_outDir);
            fs::create_directory(m_outDir);
        }
    }
}

TEST_F(PdfJobTest, OneFolderForInputAndOutputAndANameWithANewline)
{
    m_settings.TiffOutputDir = m_inDir;
    const std::vector<uint8_t> source = mixedSource(2);
    putSource("line\nbreak.FAX", source);
    ASSERT_EQ(convert("line\nbreak.FAX"), 0) << m_reason;
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{"line\nbreak.pdf"});
    EXPECT_EQ(m_root.readFile("in/line\nbreak.pdf"), expectedPdf(source, 1, 2));
}

TEST_F(PdfJobTest, APageThatCannotBeReadKeepsTheSourceAndWritesNothing)
{
    PageSpec lzw;
    lzw.photometric = PHOTOMETRIC_MINISWHITE;
    lzw.compression = COMPRESSION_LZW;
    testsupport::FillPattern(lzw, [](uint32_t x, uint32_t, uint32_t) { return x & 1u; });
    std::vector<uint8_t> source = testsupport::BuildTiff({lzw});
    putSource("bad.FAX", source);
    EXPECT_EQ(convert("bad.FAX"), -1);
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(m_reason, "LZW compression not supported");
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{"bad.FAX"});
    EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{});
}
