// Every real TIFF of the third-party corpus through the reader and writer: each page loads and
// writes with pixels equal to libtiff's own decode, or fails with one of the system's own errors.
#include "tests/tiff/TiffTestUtil.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace testsupport;
using namespace tifftest;
namespace fs = std::filesystem;

namespace {

// Files that do not convert, with the message of the first page that fails and why.
// A file that starts or stops failing shows up here.
const std::map<std::string, std::string>& expectedFailures()
{
    static const std::map<std::string, std::string> table = {
#include "tests/tiff/CorpusExpected.inc"
    };
    return table;
}

std::string corpusDir()
{
    const char* dir = std::getenv("VARDALE_CORPUS");
    return dir ? dir : "";
}

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> files;
    const std::string root = corpusDir();
    if (root.empty() || !fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        if (name == "MANIFEST.tsv" || name == "README.md")
            continue;
        files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// How libtiff's RGBA decode relates to the page the reader made.
enum class Oracle { Same, Inverted, Skip };

// Broken fax data that libtiff's scan-line and RGBA readers mend differently.
bool oracleDisagreesOnBrokenData(const std::string& name)
{
    return name == "pillow/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif" ||
           name == "pillow/crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif";
}

Oracle oracleFor(const std::string& name, const std::vector<uint8_t>& file, uint32_t index)
{
    uint16_t photometric = 0, compression = 1, samples = 1, orientation = ORIENTATION_TOPLEFT;
    // The reader keeps rows as stored; libtiff's RGBA reader turns the page.
    if (oracleDisagreesOnBrokenData(name) ||
        (ReadTagU16(file, index, TIFFTAG_ORIENTATION, orientation) && orientation != ORIENTATION_TOPLEFT))
        return Oracle::Skip;
    const bool hasPhotometric = ReadTagU16(file, index, TIFFTAG_PHOTOMETRIC, photometric);
    ReadTagU16(file, index, TIFFTAG_COMPRESSION, compression);
    ReadTagU16(file, index, TIFFTAG_SAMPLESPERPIXEL, samples);
    // Extra samples: libtiff blends alpha into the colour, the reader drops it.
    if ((photometric == PHOTOMETRIC_RGB && samples > 3) || ((photometric <= PHOTOMETRIC_MINISBLACK) && samples > 1) ||
        CountExtraSamples(file, index) > 0)
        return Oracle::Skip;
    const bool ccitt = compression == 2 || compression == 3 || compression == 4 || compression == 32771;
    // Without photometric the page is min-is-white; libtiff's RGBA reader guesses
    // one way or the other (the fixture tests cover that case).
    if (!hasPhotometric)
        return Oracle::Skip;
    // A CCITT page is always min-is-white.
    if (ccitt && photometric == PHOTOMETRIC_MINISBLACK)
        return Oracle::Inverted;
    return Oracle::Same;
}

::testing::AssertionResult matchesOracle(const TDibGraphic& page, const std::vector<uint8_t>& file, uint32_t index,
                                         Oracle oracle)
{
    if (oracle == Oracle::Skip)
        return ::testing::AssertionSuccess();
    if (oracle == Oracle::Same)
        return pageMatchesRgba(page, file, index, 1);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!DecodeRgba(file, index, w, h, px))
        return ::testing::AssertionFailure() << "libtiff cannot decode";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t expected = ~px[size_t(y) * w + x] & 0xFFFFFF;
            const TRgb c = page.GetRGB(int32_t(x), int32_t(y));
            const uint32_t got = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
            if (got != expected)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") not the inverse of libtiff's";
        }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Corpus, EveryPageConvertsOrFailsWithTheSystemsOwnError)
{
    const auto files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << corpusDir();
    std::ostringstream report;
    int converted = 0, failed = 0, pages = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const auto file = ReadFileBytes(corpusDir() + "/" + name);
        TMemoryStream source;
        loadStream(source, file);
        TTiffGraphic g;
        std::string failure;
        int32_t count = 0;
        try {
            count = g.GetImageCount(source);
            for (int32_t n = 1; n <= count; ++n) {
                SCOPED_TRACE(n);
                source.SetPosition(0);
                g.SingleLoadFromStream(source, n);
                ++pages;
                EXPECT_TRUE(matchesOracle(g, file, uint32_t(n - 1), oracleFor(name, file, uint32_t(n - 1))));
                g.SetCompression(g.GetImageFormat() == ifBlackWhite ? tcGroup4 : tcPackbits);
                TMemoryStream out;
                g.AppendToStream(out);
                EXPECT_TRUE(pageMatchesRgba(g, bytesOf(out), 0, 1)) << "written page differs";
            }
        } catch (const EReviriduError& e) {
            failure = e.Message();
        } catch (const ETiffError& e) {
            failure = e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not one of the system's errors: " << e.what();
            failure = e.what();
        }
        report << name << "\t" << count << "\t" << (failure.empty() ? "ok" : failure) << "\n";
        const auto expected = expectedFailures().find(name);
        if (failure.empty()) {
            ++converted;
            EXPECT_EQ(expected, expectedFailures().end()) << "expected to fail with: " << expected->second;
        } else {
            ++failed;
            if (expected == expectedFailures().end())
                ADD_FAILURE() << "unexpected failure: " << failure;
            else
                EXPECT_EQ(failure, expected->second);
        }
    }
    if (const char* out = std::getenv("VARDALE_CORPUS_REPORT"))
        std::ofstream(out) << report.str();
    std::cout << "corpus: " << files.size() << " files, " << converted << " convert, " << failed << " fail; " << pages
              << " pages loaded\n";
}
