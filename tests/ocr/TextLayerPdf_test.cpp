// A text layer over a PDF page: Tesseract's recognised words invisible over the unchanged image, checked with poppler's and qpdf's tools.
#include "app/core/PdfDocument.h"
#include "ocr/TextRecognition.h"

#include "platform/Stream.h"
#include "tests/ocr/FaxText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using namespace faxtext;
using testsupport::RunCommand;
using testsupport::TempDir;

constexpr int64_t kDate = 1700000000;

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What pdfimages -list tells of the images, without their object numbers (the
// text layer's objects come before the image's).
std::string imagesOf(const std::string& path)
{
    std::istringstream list(RunCommand("pdfimages -list " + path));
    std::string kept;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        if (words.size() == 16)
            words.erase(words.begin() + 10, words.begin() + 12);
        for (const std::string& word : words)
            kept += word + " ";
        kept += "\n";
    }
    return kept;
}

// The page as one PDF document, with the recognised text laid over it when asked.
std::string writePdf(const TempDir& dir, const std::string& name, TDibGraphic& page, bool withText)
{
    PdfDocument pdf(kDate);
    pdf.AddPage(page);
    if (withText) {
        std::string layer;
        TTextRecogniser("eng").Recognise(page, &layer);
        pdf.AddTextLayer(0, std::move(layer));
    }
    const std::string path = dir.filePath(name);
    TFileStream out(path, fmCreate, fmShareExclusive);
    pdf.Write(out);
    return path;
}

struct LayerCase {
    const char* Name;
    int32_t PointSize;
    int32_t YDotsPerInch;
    double MinimumRate;
};

class TextLayer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(TextLayer, WordsAreFoundWhereTheyStandAndThePageLooksAsBefore)
{
    const LayerCase& c = GetParam();
    const QImage fine = FineScan("DejaVu Serif", c.PointSize);
    TDibGraphic page;
    MakePage(page, c.YDotsPerInch == 196 ? fine : NormalScan(fine), true, c.YDotsPerInch);
    TempDir dir;
    const std::string plain = writePdf(dir, "plain.pdf", page, false);
    const std::string searchable = writePdf(dir, "searchable.pdf", page, true);
    const std::string again = writePdf(dir, "again.pdf", page, true);

    EXPECT_GE(WordRate(RunCommand("pdftotext " + searchable + " -")), c.MinimumRate);
    EXPECT_TRUE(bytesOf(searchable) == bytesOf(again)) << "two runs differ";
    EXPECT_NO_THROW(RunCommand("qpdf --check " + searchable));
    EXPECT_EQ(imagesOf(plain), imagesOf(searchable));
    RunCommand("pdftoppm -r 100 -gray " + plain + " " + dir.filePath("plain"));
    RunCommand("pdftoppm -r 100 -gray " + searchable + " " + dir.filePath("searchable"));
    EXPECT_TRUE(bytesOf(dir.filePath("plain-1.pgm")) == bytesOf(dir.filePath("searchable-1.pgm"))) << "pixels differ";
    EXPECT_NE(RunCommand("pdffonts " + searchable).find("GlyphLessFont"), std::string::npos);

    // The first word's box, in points from the page's top left, where it was drawn
    // (give or take the difference between the font's box and the letters' ink).
    std::istringstream html(RunCommand("pdftotext -bbox " + searchable + " -"));
    double xMin = -1, yMin = -1;
    for (std::string line; std::getline(html, line);)
        if (line.find("<word") != std::string::npos) {
            std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\"", &xMin, &yMin);
            break;
        }
    EXPECT_NEAR(xMin, kMargin * 72.0 / 204, 4);
    EXPECT_NEAR(yMin, kTextTop * 72.0 / 196, 6);
}

INSTANTIATE_TEST_SUITE_P(Faxes, TextLayer,
                         ::testing::Values(LayerCase{"fine", 11, 196, 0.97}, LayerCase{"normal", 12, 98, 0.90}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TextLayer, NeedsAPageAndAPdfWithOne)
{
    PdfDocument pdf(kDate);
    EXPECT_THROW(pdf.AddTextLayer(0, "%PDF-1.4\n"), EReviriduError);
    TDibGraphic page;
    page.NewImage(16, 16, ifBlackWhite, nullptr, 204, 196);
    pdf.AddPage(page);
    EXPECT_THROW(pdf.AddTextLayer(1, "%PDF-1.4\n"), EReviriduError);
    EXPECT_THROW(pdf.AddTextLayer(-1, "%PDF-1.4\n"), EReviriduError);
    EXPECT_ANY_THROW(pdf.AddTextLayer(0, "not a PDF"));
}

}  // namespace
