// Tests of the PDF document over every page kind a source may hold, with qpdf and poppler as the oracles.
#include "app/core/PdfDocument.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace testsupport;

namespace {

constexpr int64_t kDate = 1797487200;  // 2026-12-17 06:00:00 UTC

// A page kind of the table: the fixture page, and what its PDF image must be.
struct PageKind {
    const char* name;
    PageSpec page;
    const char* encoding;  // pdfimages -list: "ccitt" or "image" (Flate)
    const char* color;     // pdfimages -list: "gray", "index" or "rgb"
    bool passedThrough;    // the source's strip is the image's stream as it is
};

PageSpec patterned(uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t compression, float xDpi, float yDpi)
{
    PageSpec p;
    p.width = 61;
    p.height = 23;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.compression = compression;
    if (xDpi > 0) {
        p.xResolution = xDpi;
        p.yResolution = yDpi;
        p.resolutionUnit = RESUNIT_INCH;
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        // 16-bit map values that both the page reader and libtiff take to the same 8 bits.
        const uint32_t entries = 1u << bits;
        for (const uint32_t step : {37u, 91u, 53u})
            for (uint32_t i = 0; i < entries; ++i)
                p.colorMap.push_back(static_cast<uint16_t>(((i * step + 7) & 0xFF) * 257));
    }
    const uint32_t max = (1u << bits) - 1;
    FillPattern(p, [&](uint32_t x, uint32_t y, uint32_t s) {
        if (bits == 1)
            return x == 0 || y == 0 || x == p.width - 1 || (x + 2 * y) % 9 < 3 ? 1u : 0u;
        return (x * 7 + y * 13 + s * 29) % (max + 1);
    });
    return p;
}

std::vector<PageKind> pageKinds()
{
    auto g3 = [](uint32_t options, float xDpi, float yDpi) {
        PageSpec p = patterned(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, xDpi, yDpi);
        p.group3Options = options;
        return p;
    };
    auto g4 = [](std::optional<uint32_t> rowsPerStrip, uint16_t fillOrder) {
        PageSpec p = patterned(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 300, 300);
        p.rowsPerStrip = rowsPerStrip;
        p.fillOrder = fillOrder;
        return p;
    };
    return {
        {"g3-1d-fax-normal", g3(0, 204, 98), "ccitt", "gray", false},
        {"g3-2d-fax-fine", g3(GROUP3OPT_2DENCODING, 204, 196), "ccitt", "gray", false},
        {"g4-one-strip", g4(std::nullopt, FILLORDER_MSB2LSB), "ccitt", "gray", true},
        {"g4-one-strip-fillorder-2", g4(std::nullopt, FILLORDER_LSB2MSB), "ccitt", "gray", true},
        {"g4-strips-of-5-rows", g4(5u, FILLORDER_MSB2LSB), "ccitt", "gray", false},
        {"packbits-bilevel-no-resolution", patterned(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 0, 0), "ccitt",
         "gray", false},
        {"none-bilevel-minisblack", patterned(1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 150, 75), "ccitt", "gray",
         false},
        {"grey-4", patterned(4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 100, 100), "image", "gray", false},
        {"grey-8-miniswhite", patterned(8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 72, 144), "image", "gray",
         false},
        {"palette-4", patterned(4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 96, 96), "image", "index", false},
        {"palette-8", patterned(8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 200, 200), "image", "index", false},
        {"rgb-8", patterned(8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 300, 150), "image", "rgb", false},
    };
}

// A netpbm picture (P4, P5 or P6) as RGB triples, top row first.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
};

Picture readNetpbm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t maxval = 1;
    Picture p;
    in >> magic >> p.width >> p.height;
    if (magic != "P4")
        in >> maxval;
    in.get();
    if (!in || maxval != (magic == "P4" ? 1u : 255u))
        throw std::runtime_error("unexpected picture " + path);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto byte = [&](size_t i) { return i < data.size() ? static_cast<uint8_t>(data[i]) : uint8_t{0}; };
    const size_t rowBytes = magic == "P4" ? (p.width + 7) / 8 : magic == "P5" ? p.width : p.width * 3u;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const size_t row = y * rowBytes;
            uint32_t c = 0;
            if (magic == "P4")
                c = (byte(row + x / 8) >> (7 - x % 8)) & 1u ? 0x000000u : 0xFFFFFFu;  // 1 is black
            else if (magic == "P5")
                c = byte(row + x) * 0x010101u;
            else
                c = (uint32_t{byte(row + 3 * x)} << 16) | (uint32_t{byte(row + 3 * x + 1)} << 8) |
                    byte(row + 3 * x + 2);
            p.rgb.push_back(c);
        }
    return p;
}

// The one picture a command left in dir under prefix.
Picture pictureIn(const std::string& dir, const std::string& prefix)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            return readNetpbm(entry.path().string());
    throw std::runtime_error("no picture " + prefix);
}

// The source page's pixels through libtiff's own RGBA reader, as 0xRRGGBB.
std::vector<uint32_t> sourcePixels(const std::vector<uint8_t>& tiff, uint32_t index)
{
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> rgba;
    if (!DecodeRgba(tiff, index, w, h, rgba))
        throw std::runtime_error("libtiff cannot decode the fixture");
    for (uint32_t& p : rgba)
        p = (TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p);
    return rgba;
}

// The stored bytes of the one strip of page index.
std::vector<uint8_t> sourceStrip(const TempDir& dir, const std::vector<uint8_t>& tiff, uint32_t index)
{
    const std::string path = dir.filePath("strip-source.tif");
    WriteFileBytes(path, tiff);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t || !TIFFSetDirectory(t, static_cast<uint16_t>(index)))
        throw std::runtime_error("libtiff cannot open the fixture");
    std::vector<uint8_t> bytes(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)));
    TIFFReadRawStrip(t, 0, bytes.data(), static_cast<tmsize_t>(bytes.size()));
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    if (fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(bytes.data(), static_cast<tmsize_t>(bytes.size()));
    TIFFClose(t);
    return bytes;
}

// Writes the pages [first, last] of a source as one PDF file.
std::string writePdf(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& tiff, int32_t first,
                     int32_t last, int64_t date = kDate)
{
    TMemoryStream source;
    source.WriteBuffer(tiff.data(), static_cast<int64_t>(tiff.size()));
    source.SetPosition(0);
    TTiffPageReader reader(source);
    TTiffGraphic graphic;
    PdfDocument pdf(date);
    for (int32_t page = first; page <= last; ++page)
        pdf.AddSourcePage(reader, page, graphic);
    EXPECT_EQ(pdf.PageCount(), last - first + 1);
    const std::string path = dir.filePath(name);
    TFileStream out(path, fmCreate, fmShareExclusive);
    pdf.Write(out);
    return path;
}

// Checks page pdfPage of the PDF at path against page kind k of the source.
void checkPage(const TempDir& dir, const std::string& path, int pdfPage, const std::vector<uint8_t>& tiff,
               uint32_t index, const PageKind& k)
{
    SCOPED_TRACE(k.name);
    const std::string p = std::to_string(pdfPage);
    const PageSpec& sourcePage = k.page;

    // The image as pdfimages lists it: its row, with encoding, colour and object.
    std::istringstream list(RunCommand("pdfimages -list -f " + p + " -l " + p + " '" + path + "'"));
    std::string line;
    std::getline(list, line);
    std::getline(list, line);
    ASSERT_TRUE(std::getline(list, line));
    std::istringstream row(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
    row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object;
    EXPECT_EQ(enc, k.encoding);
    EXPECT_EQ(color, k.color);
    EXPECT_EQ(width, std::to_string(sourcePage.width));
    EXPECT_EQ(height, std::to_string(sourcePage.height));
    EXPECT_FALSE(std::getline(list, line)) << "one image per page";

    // The image as poppler decodes it holds the source page's pixels.
    const std::string prefix = "img-" + std::string(k.name) + "-" + p;
    RunCommand("pdfimages -f " + p + " -l " + p + " '" + path + "' '" + dir.filePath(prefix) + "'");
    const Picture image = pictureIn(dir.path(), prefix);
    ASSERT_EQ(image.width, sourcePage.width);
    ASSERT_EQ(image.height, sourcePage.height);
    EXPECT_EQ(image.rgb, sourcePixels(tiff, index));

    // The page's size in points comes from the page's own resolution; none is 96 dpi.
    const double xDpi = sourcePage.xResolution ? *sourcePage.xResolution : 96.0;
    const double yDpi = sourcePage.yResolution ? *sourcePage.yResolution : 96.0;
    const std::string info = RunCommand("pdfinfo -f " + p + " -l " + p + " '" + path + "'");
    const size_t at = info.find("Page " + std::string(p.size() < 4 ? 4 - p.size() : 0, ' ') + p + " size:");
    ASSERT_NE(at, std::string::npos) << info;
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(info.c_str() + info.find(':', at) + 1, " %lf x %lf", &w, &h), 2);
    EXPECT_NEAR(w, sourcePage.width * 72.0 / xDpi, 0.001);
    EXPECT_NEAR(h, sourcePage.height * 72.0 / yDpi, 0.001);

    if (std::string(k.encoding) == "ccitt") {
        // Rendered onto as many pixels as the image has, a black-and-white page
        // shows black where the source is black, on white. Poppler places an
        // image's pixels on the device grid with some rounding, so a rendered
        // pixel (black below half grey) may take its colour from a neighbour.
        const std::string rendered = "render-" + std::string(k.name) + "-" + p;
        RunCommand("pdftoppm -gray -singlefile -aa no -aaVector no -f " + p + " -l " + p + " -scale-to-x " +
                   std::to_string(sourcePage.width) + " -scale-to-y " + std::to_string(sourcePage.height) + " '" +
                   path + "' '" + dir.filePath(rendered) + "'");
        const Picture shown = pictureIn(dir.path(), rendered);
        ASSERT_EQ(shown.width, sourcePage.width);
        ASSERT_EQ(shown.height, sourcePage.height);
        const std::vector<uint32_t> source = sourcePixels(tiff, index);
        const auto w = static_cast<int>(sourcePage.width), h = static_cast<int>(sourcePage.height);
        int unexplained = 0, black = 0, sourceBlack = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool isBlack = (shown.rgb[static_cast<size_t>(y * w + x)] & 0xFF) < 128;
                black += isBlack;
                sourceBlack += source[static_cast<size_t>(y * w + x)] == 0;
                bool explained = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int sx = x + dx, sy = y + dy;
                        if (sx >= 0 && sy >= 0 && sx < w && sy < h)
                            explained = explained || (source[static_cast<size_t>(sy * w + sx)] == 0) == isBlack;
                    }
                unexplained += !explained;
            }
        EXPECT_EQ(unexplained, 0);
        EXPECT_NEAR(black, sourceBlack, w * h / 20);
    }
    if (k.passedThrough) {
        const std::string raw = RunCommand("qpdf --show-object=" + object + " --raw-stream-data '" + path + "'");
        const std::vector<uint8_t> strip = sourceStrip(dir, tiff, index);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), strip);
    }
}

}  // namespace

TEST(PdfDocument, EveryPageKindIsALosslessImageWholeAndSplit)
{
    const std::vector<PageKind> kinds = pageKinds();
    std::vector<PageSpec> pages;
    for (const PageKind& k : kinds)
        pages.push_back(k.page);
    const std::vector<uint8_t> tiff = BuildTiff(pages);
    TempDir dir;
    const auto count = static_cast<int32_t>(kinds.size());

    // Whole: one document holding every page in order.
    const std::string whole = writePdf(dir, "whole.pdf", tiff, 1, count);
    int status = 0;
    const std::string check = RunCommand("qpdf --check '" + whole + "'", status);
    EXPECT_EQ(status, 0) << check;
    for (int32_t i = 0; i < count; ++i)
        checkPage(dir, whole, i + 1, tiff, static_cast<uint32_t>(i), kinds[static_cast<size_t>(i)]);

    // Split: one document per page.
    for (int32_t i = 0; i < count; ++i) {
        const std::string single = writePdf(dir, "page" + std::to_string(i) + ".pdf", tiff, i + 1, i + 1);
        EXPECT_EQ(RunCommand("qpdf --check '" + single + "'", status).empty(), false);
        EXPECT_EQ(status, 0) << kinds[static_cast<size_t>(i)].name;
        checkPage(dir, single, 1, tiff, static_cast<uint32_t>(i), kinds[static_cast<size_t>(i)]);
    }
}

TEST(PdfDocument, TheSamePagesAndDateGiveTheSameBytesWithTheDateAsTheDocumentsDate)
{
    const std::vector<uint8_t> tiff =
        BuildTiff({pageKinds()[1].page, pageKinds()[2].page, pageKinds()[9].page, pageKinds()[11].page});
    TempDir dir;
    const std::string first = dir.readFile(writePdf(dir, "first.pdf", tiff, 1, 4));
    const std::string second = dir.readFile(writePdf(dir, "second.pdf", tiff, 1, 4));
    EXPECT_EQ(first, second);
    // Another date is another document, with another ID.
    const std::string later = dir.readFile(writePdf(dir, "later.pdf", tiff, 1, 4, kDate + 1));
    EXPECT_NE(first, later);
    auto idOf = [](const std::string& pdf) { return pdf.substr(pdf.rfind("/ID")); };
    EXPECT_NE(idOf(first), idOf(later));

    // The ID stands for the pages' content, not only their layout: one pixel
    // changed in a passed-through strip, a coded bilevel page or a Flate image
    // is another ID.
    for (const size_t kind : {size_t{2}, size_t{0}, size_t{7}}) {
        PageSpec changed = pageKinds()[kind].page;
        changed.data[changed.data.size() / 2] ^= 0x10;
        const std::string name = "changed" + std::to_string(kind) + ".pdf";
        const std::string other = dir.readFile(writePdf(dir, name, BuildTiff({pageKinds()[1].page, changed}), 1, 2));
        const std::string original =
            dir.readFile(writePdf(dir, "original" + std::to_string(kind) + ".pdf",
                                  BuildTiff({pageKinds()[1].page, pageKinds()[kind].page}), 1, 2));
        EXPECT_NE(idOf(other), idOf(original)) << pageKinds()[kind].name;
    }

    const std::string info = RunCommand("pdfinfo -isodates '" + dir.filePath("first.pdf") + "'");
    EXPECT_NE(info.find("CreationDate:    2026-12-17T06:00:00Z"), std::string::npos) << info;
    EXPECT_NE(info.find("ModDate:         2026-12-17T06:00:00Z"), std::string::npos) << info;
    EXPECT_EQ(PdfDateOf(0), "D:19700101000000Z");
    EXPECT_EQ(PdfDateOf(951827696), "D:20000229123456Z");
}

// A page may be 200 inches (14,400 points) long at PDF's default unit. A longer
// one, a roll fax or a long scan, keeps its real size in a larger unit (a PDF 1.6
// page's UserUnit): the smallest whole number of points that brings its sides
// within the bound. Pages within it keep the default unit, and so does the
// document's version while none needs more.
TEST(PdfDocument, APageLongerThan200InchesKeepsItsSizeInALargerUnit)
{
    const struct {
        const char* name;
        int32_t width, height, xDpi, yDpi;
        int unit;  // 0: none
    } cases[] = {
        {"A4 fax", 1728, 2200, 204, 196, 0},
        {"exactly 200 inches", 1728, 19600, 204, 98, 0},
        {"408 inches", 1728, 40000, 204, 98, 3},
        {"wide and short", 90000, 100, 300, 300, 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTiffGraphic page;
        page.NewImage(c.width, c.height, ifBlackWhite, nullptr, static_cast<uint16_t>(c.xDpi),
                      static_cast<uint16_t>(c.yDpi));
        PdfDocument pdf(kDate);
        pdf.AddPage(page);
        const std::string path = dir.filePath("long.pdf");
        {
            TFileStream out(path, fmCreate, fmShareExclusive);
            pdf.Write(out);
        }
        int status = 0;
        const std::string check = RunCommand("qpdf --check '" + path + "'", status);
        EXPECT_EQ(status, 0) << check;
        const std::string written = dir.readFile("long.pdf");
        EXPECT_EQ(written.substr(0, 8), c.unit ? "%PDF-1.6" : "%PDF-1.3");
        const std::string unitKey = "/UserUnit " + std::to_string(c.unit) + " ";
        EXPECT_EQ(written.find("/UserUnit") != std::string::npos, c.unit != 0);
        if (c.unit) {
            EXPECT_NE(written.find(unitKey), std::string::npos);
        }
        // poppler reports the media box in the page's own units.
        std::istringstream box(RunCommand("pdfinfo -box '" + path + "' | grep MediaBox"));
        std::string label;
        double x0 = -1, y0 = -1, x1 = 0, y1 = 0;
        box >> label >> x0 >> y0 >> x1 >> y1;
        const double unit = c.unit ? c.unit : 1;
        EXPECT_LE(std::max(x1, y1), 14400.0);
        EXPECT_NEAR(x1 * unit, c.width * 72.0 / c.xDpi, 0.01 * unit);
        EXPECT_NEAR(y1 * unit, c.height * 72.0 / c.yDpi, 0.01 * unit);
    }
}

TEST(PdfDocument, AFailingStreamAndAPageWithoutPixelsRaise)
{
    PdfDocument pdf(kDate);
    TTiffGraphic empty;
    EXPECT_THROW(pdf.AddPage(empty), EReviriduError);
    TTiffGraphic page;
    page.NewImage(8, 8, ifGray256, nullptr, 72, 72);
    pdf.AddPage(page);
    // A stream that takes nothing: the write must not pass for a written document.
    class FullStream : public TMemoryStream {
    public:
        int64_t Write(const void*, int64_t) override { return 0; }
    } full;
    EXPECT_THROW(pdf.Write(full), EStreamError);

    // A stored strip is read from its source while the document is written: a
    // source that fails then fails the write, rather than giving a page of zeros.
    for (const FailureMode mode : {FailureMode::ShortCount, FailureMode::Throw}) {
        FailingStream source(BuildTiff({pageKinds()[2].page, pageKinds()[2].page}), -1, -1, mode);
        TTiffPageReader reader(source);
        TTiffGraphic graphic;
        PdfDocument stored(kDate);
        stored.AddSourcePage(reader, 1, graphic);
        stored.AddSourcePage(reader, 2, graphic);
        source.SetReadBudget(static_cast<int64_t>(source.BytesRead()) + 10);
        TMemoryStream out;
        EXPECT_THROW(stored.Write(out), EStreamError);
    }
}
