// Tests of ComparePdfPages: what makes a PDF found under an output's name hold the pages just written.
#include "app/core/PdfDocument.h"
#include "app/core/SamePages.h"
#include "tests/app/core/PdfOfPages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr int64_t kDate = 1797487200;  // 2026-12-17 06:00:00 UTC

// A source whose pages tell index apart: a Group 3 page (coded again for the
// PDF), a grey page (Flate) and a single-strip Group 4 page (passed through).
std::vector<uint8_t> source(uint32_t index)
{
    std::vector<PageSpec> pages;
    for (const uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_NONE, COMPRESSION_CCITTFAX4}) {
        PageSpec p;
        p.width = 45;
        p.height = 9;
        p.xResolution = 204.0f;
        p.yResolution = 98.0f;
        p.resolutionUnit = RESUNIT_INCH;
        p.compression = compression;
        if (compression == COMPRESSION_NONE) {
            p.bitsPerSample = 8;
            p.photometric = PHOTOMETRIC_MINISBLACK;
            FillPattern(p, [index](uint32_t x, uint32_t y, uint32_t) { return (x * 5 + y * 3 + index) & 0xFFu; });
        } else {
            p.photometric = PHOTOMETRIC_MINISWHITE;
            if (compression == COMPRESSION_CCITTFAX3)
                p.group3Options = GROUP3OPT_2DENCODING;
            FillPattern(p, [index](uint32_t x, uint32_t y, uint32_t) { return ((index + y) >> (x % 7)) & 1u; });
        }
        pages.push_back(p);
    }
    return BuildTiff(pages);
}

// The PDF of pages [first, last] of a source, dated date.
std::string pdfOf(const std::vector<uint8_t>& tiff, int32_t first, int32_t last, int64_t date = kDate)
{
    return testsupport::PdfOfPages(tiff, first, last, date);
}

PagesCompared compare(const std::string& written, const std::string& taken)
{
    TMemoryStream a;
    TMemoryStream b;
    a.WriteBuffer(written.data(), static_cast<int64_t>(written.size()));
    b.WriteBuffer(taken.data(), static_cast<int64_t>(taken.size()));
    // Wherever the streams stand, both are read from their start.
    return ComparePdfPages(a, b);
}

// The PDF with the first occurrence of what, after from, replaced by as many
// bytes of with: the file's cross-reference offsets stay right.
std::string patched(std::string pdf, const std::string& what, const std::string& with, const std::string& from = "")
{
    const size_t at = pdf.find(what, pdf.find(from));
    if (at == std::string::npos || what.size() != with.size())
        throw std::runtime_error("no " + what + " to patch");
    return pdf.replace(at, what.size(), with);
}

// One byte of the stream data that follows the first after from, flipped.
std::string streamByteFlipped(std::string pdf, const std::string& after)
{
    const size_t at = pdf.find("stream\n", pdf.find(after)) + 7 + 3;
    pdf[at] = static_cast<char>(pdf[at] ^ 0x40);
    return pdf;
}

std::string rewrittenByQpdf(const TempDir& dir, const std::string& pdf, const std::string& options)
{
    dir.writeFile("in.pdf", pdf);
    const std::string command =
        "qpdf " + options + " '" + dir.filePath("in.pdf") + "' '" + dir.filePath("out.pdf") + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(command + " failed");
    return dir.readFile("out.pdf");
}

}  // namespace

TEST(SamePdfPages, WhatTellsPagesApartAndWhatDoesNot)
{
    TempDir dir;
    const std::vector<uint8_t> tiff = source(1);
    const std::string written = pdfOf(tiff, 1, 3);
    const struct {
        const char* name;
        std::string taken;
        PagesCompared expected;
    } cases[] = {
        {"the same bytes", written, PagesCompared::Same},
        {"the same source at a later time: another date and ID", pdfOf(tiff, 1, 3, kDate + 3600), PagesCompared::Same},
        {"another producer in the document information", patched(written, "/ModDate", "/Creator"), PagesCompared::Same},
        {"objects renumbered and packed into object streams",
         rewrittenByQpdf(dir, written, "--object-streams=generate --stream-data=preserve"), PagesCompared::Same},
        {"another source's pages", pdfOf(source(2), 1, 3), PagesCompared::Different},
        {"the first two pages only", pdfOf(tiff, 1, 2), PagesCompared::Different},
        {"the pages in another order", rewrittenByQpdf(dir, written, "--pages . 3,1,2 --"), PagesCompared::Different},
        {"another media box", patched(written, "15.8824", "15.8825"), PagesCompared::Different},
        {"another content stream", patched(written, "/Im0 Do Q", "/Im0 Do  "), PagesCompared::Different},
        {"a turned page", rewrittenByQpdf(dir, written, "--rotate=+90:2"), PagesCompared::Different},
        {"another decoding of a Group 4 image", patched(written, "/BlackIs1 false", "/BlackIs1 true "),
         PagesCompared::Different},
        {"one byte of a Group 4 image", streamByteFlipped(written, "/CCITTFaxDecode"), PagesCompared::Different},
        {"one byte of the Flate image", streamByteFlipped(written, "/FlateDecode"), PagesCompared::Different},
        {"no PDF", "a letter, not a document", PagesCompared::SecondUnreadable},
        {"a TIFF", std::string(tiff.begin(), tiff.end()), PagesCompared::SecondUnreadable},
        {"cut in half", written.substr(0, written.size() / 2), PagesCompared::SecondUnreadable},
        {"a damaged cross-reference table", patched(written, "xref", "xreg"), PagesCompared::SecondUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(written, c.taken), c.expected);
    }
    // A written document that cannot be read is never the same as anything.
    EXPECT_EQ(compare("not written", written), PagesCompared::Different);
}
