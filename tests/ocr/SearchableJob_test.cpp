// The SearchablePDF output type end to end through the one-poll driver: faxes with known text in, searchable PDFs out.
#include "tests/ocr/FaxText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

#include "platform/Stream.h"
#include "tiff/EnTifGr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace faxtext;
using testsupport::RunCommand;
using testsupport::TempDir;
namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string driver()
{
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vardale-poll-once").string();
}

// A Group 4 fax of the given page images, each with its vertical resolution, last
// written an hour ago.
void writePages(const fs::path& path, const std::vector<std::pair<QImage, int32_t>>& pages)
{
    {
        TFileStream out(path.string(), fmCreate, fmShareExclusive);
        for (const auto& [image, yDotsPerInch] : pages) {
            TTiffGraphic page;
            MakePage(page, image, true, yDotsPerInch);
            page.SetCompression(tcGroup4);
            page.AppendToStream(out);
        }
    }
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A fax of the letter on every page, in fine or normal resolution each.
void writeFax(const fs::path& path, const std::vector<int32_t>& yDotsPerInch)
{
    const QImage fine = FineScan("DejaVu Sans", 11);
    std::vector<std::pair<QImage, int32_t>> pages;
    for (const int32_t y : yDotsPerInch)
        pages.emplace_back(y == 196 ? fine : NormalScan(fine), y);
    writePages(path, pages);
}

// Runs one poll of a copy of the fax; the driver's output.
std::string convert(const TempDir& dir, const std::string& name, const fs::path& fax, const std::string& options)
{
    const fs::path in = fs::path(dir.path()) / (name + "-in"), out = fs::path(dir.path()) / (name + "-out");
    fs::create_directories(in);
    fs::create_directories(out);
    fs::copy_file(fax, in / "fax.tif");
    fs::last_write_time(in / "fax.tif", fs::last_write_time(fax));
    int status = 0;
    return RunCommand(driver() + " " + in.string() + " " + out.string() + " --in-suffix tif " + options, status);
}

TEST(SearchableJob, TextOverTheSamePagesAsPdfWholeAndSplit)
{
    TempDir dir;
    const fs::path fax = fs::path(dir.path()) / "fax.tif";
    writeFax(fax, {196, 98});
    EXPECT_EQ(convert(dir, "plain", fax, "--type PDF"), "fax.tif 0\n");
    EXPECT_EQ(convert(dir, "text", fax, "--type SearchablePDF"), "fax.tif 0\n");
    EXPECT_EQ(convert(dir, "again", fax, "--type searchablepdf --ocr-languages eng"), "fax.tif 0\n");
    EXPECT_EQ(convert(dir, "split", fax, "--type SearchablePDF --split Yes"), "fax.tif 0\n");
    const fs::path plain = fs::path(dir.path()) / "plain-out" / "fax.pdf";
    const fs::path text = fs::path(dir.path()) / "text-out" / "fax.pdf";

    EXPECT_TRUE(bytesOf(text) == bytesOf(fs::path(dir.path()) / "again-out" / "fax.pdf")) << "two runs differ";
    EXPECT_NO_THROW(RunCommand("qpdf --check " + text.string()));
    EXPECT_GE(WordRate(RunCommand("pdftotext -f 1 -l 1 " + text.string() + " -")), 0.97);
    EXPECT_GE(WordRate(RunCommand("pdftotext -f 2 -l 2 " + text.string() + " -")), 0.90);
    RunCommand("pdftoppm -r 60 -gray " + plain.string() + " " + dir.filePath("plain"));
    RunCommand("pdftoppm -r 60 -gray " + text.string() + " " + dir.filePath("text"));
    for (const char* page : {"-1.pgm", "-2.pgm"})
        EXPECT_TRUE(bytesOf(dir.filePath(std::string("plain") + page)) ==
                    bytesOf(dir.filePath(std::string("text") + page)))
            << page << " looks different";
    for (const char* page : {"fax.000.pdf", "fax.001.pdf"})
        EXPECT_GE(WordRate(RunCommand("pdftotext " + (fs::path(dir.path()) / "split-out" / page).string() + " -")),
                  0.90)
            << page;
}

// Pages that each say other words, so that a text laid over the wrong page shows.
TEST(SearchableJob, EveryPageGetsItsOwnTextWholeAndSplit)
{
    const char* const pageWords[] = {"Harbour lantern", "Meadow violin", "Copper window", "Silent garden",
                                     "Orange bicycle"};
    TempDir dir;
    const fs::path fax = fs::path(dir.path()) / "fax.tif";
    std::vector<std::pair<QImage, int32_t>> pages;
    for (const char* words : pageWords)
        pages.emplace_back(FineScan("DejaVu Sans", 28, words), 196);
    writePages(fax, pages);
    EXPECT_EQ(convert(dir, "whole", fax, "--type SearchablePDF"), "fax.tif 0\n");
    EXPECT_EQ(convert(dir, "split", fax, "--type SearchablePDF --split Yes"), "fax.tif 0\n");
    const fs::path whole = fs::path(dir.path()) / "whole-out" / "fax.pdf";
    for (size_t i = 0; i < std::size(pageWords); ++i) {
        SCOPED_TRACE(pageWords[i]);
        const std::string number = std::to_string(i + 1);
        char splitName[16];
        std::snprintf(splitName, sizeof splitName, "fax.%03zu.pdf", i);
        const fs::path split = fs::path(dir.path()) / "split-out" / splitName;
        for (const std::string& text :
             {RunCommand("pdftotext -f " + number + " -l " + number + " " + whole.string() + " -"),
              RunCommand("pdftotext " + split.string() + " -")})
            EXPECT_EQ(WordsOf(text), WordsOf(pageWords[i]));
    }
}

// A second attempt at a source whose output already stands under the final name
// (the job stopped after the rename, before deleting the source): the same
// searchable PDF counts as done and the source goes; a PDF without the text layer,
// or a searchable one where a plain PDF was asked, is another file and stays.
TEST(SearchableJob, ARetryCountsOnlyTheSameSearchablePdfAsDone)
{
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* result;
    };
    const Case cases[] = {
        {"same", "SearchablePDF", "SearchablePDF", "fax.tif 0\n"},
        {"plain-then-text", "PDF", "SearchablePDF", "fax.tif -1\n"},
        {"text-then-plain", "SearchablePDF", "PDF", "fax.tif -1\n"},
    };
    TempDir dir;
    const fs::path fax = fs::path(dir.path()) / "fax.tif";
    writeFax(fax, {98});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(convert(dir, c.name, fax, std::string("--type ") + c.first), "fax.tif 0\n");
        const fs::path in = fs::path(dir.path()) / (std::string(c.name) + "-in");
        const fs::path out = fs::path(dir.path()) / (std::string(c.name) + "-out");
        const std::string before = bytesOf(out / "fax.pdf");
        EXPECT_EQ(convert(dir, c.name, fax, std::string("--type ") + c.second), c.result);
        EXPECT_EQ(fs::exists(in / "fax.tif"), std::string(c.result) != "fax.tif 0\n");
        EXPECT_TRUE(bytesOf(out / "fax.pdf") == before) << "the file under the name changed";
    }
}

// A language that is not installed holds every source back, untouched, with the package named.
TEST(SearchableJob, AMissingLanguageTakesNoSource)
{
    TempDir dir;
    const fs::path fax = fs::path(dir.path()) / "fax.tif";
    writeFax(fax, {196});
    EXPECT_EQ(convert(dir, "missing", fax, "--type SearchablePDF --ocr-languages xyz+eng"), "fax.tif -2\n");
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "missing-in" / "fax.tif"));
    EXPECT_TRUE(fs::is_empty(fs::path(dir.path()) / "missing-out"));
}

}  // namespace
