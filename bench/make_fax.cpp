// vardale-make-fax: writes a multi-page G3 2D fax TIFF of text-like pages 1728 wide, for benchmarks.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Draws synthetic fax pages into a packed one-bit bitmap and writes each as one directory of a
// TIFF. For every page main makes a blank Page, drawPage lays out lines, words and paragraphs on
// it through drawGlyph, and the rows then go to libtiff from top to bottom. Each page has its own
// random generator, seeded from the run's seed and the page number, so its content does not depend
// on the pages before it.
constexpr uint32_t kWidth = 1728;
// 216 bytes; the width divides evenly by 8, so rows need no padding bits.
constexpr uint32_t kRowBytes = kWidth / 8;

class Page {
public:
    explicit Page(uint32_t height) : m_height(height), m_bits(static_cast<size_t>(kRowBytes) * height, 0) {}
    uint32_t height() const { return m_height; }

    // Black is 1: the page is stored min-is-white.
    void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
    {
        // The upper ends are exclusive, and what lies past the right or bottom edge is clipped. A
        // start row that wrapped below 0 is a huge unsigned number and paints nothing. The
        // leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
        for (uint32_t y = y0; y < y1 && y < m_height; ++y)
            for (uint32_t x = x0; x < x1 && x < kWidth; ++x)
                m_bits[static_cast<size_t>(y) * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    const uint8_t* row(uint32_t y) const { return &m_bits[static_cast<size_t>(y) * kRowBytes]; }

private:
    uint32_t m_height;
    std::vector<uint8_t> m_bits;
};

// One glyph of strokes in a cell of width w whose x-height band is [top, base).
void drawGlyph(Page& page, std::mt19937& random, uint32_t x, uint32_t base, uint32_t w)
{
    const uint32_t xHeight = 12, ascender = 6, descender = 5, stroke = 2;
    const uint32_t top = base - xHeight;
    std::uniform_int_distribution<int> kind(0, 9);
    // This one number picks all the strokes through the tests below: 6 gives two stems and a top
    // bar, 9 a stem, both bars and the diagonal.
    const int k = kind(random);
    // A stem most glyphs have, taller for ascenders, lower for descenders.
    const uint32_t stemTop = (k < 3) ? top - ascender : top;
    const uint32_t stemBottom = (k == 3) ? base + descender : base;
    page.fill(x, stemTop, x + stroke, stemBottom);
    if (k % 2 == 0)
        page.fill(x + w - stroke, top, x + w, base);  // second stem
    if (k % 3 == 0)
        page.fill(x, top, x + w, top + stroke);  // top bar
    if (k % 4 == 1)
        page.fill(x, base - stroke, x + w, base);  // bottom bar
    if (k == 5 || k == 7)
        page.fill(x, top + xHeight / 2 - 1, x + w, top + xHeight / 2 + 1);  // middle bar
    // At i = 11 the stroke reaches one pixel past the cell; the gap of 3 that drawPage leaves
    // between glyphs takes it up.
    if (k == 9)
        for (uint32_t i = 0; i < xHeight; ++i)  // diagonal
            page.fill(x + i * w / xHeight, top + i, x + i * w / xHeight + stroke, top + i + 1);
}

void drawPage(Page& page, uint32_t seed)
{
    std::mt19937 random(seed);
    // Both ends are included: one line in six is cut short, and one in nine is followed by a blank
    // line.
    std::uniform_int_distribution<int> wordLength(1, 10), glyphWidth(7, 12), lineEnd(0, 5), paragraphEnd(0, 8);
    const uint32_t left = 96, right = kWidth - 96, lineStep = 34;
    // A page too short for margins holds one line of text.
    const bool full = page.height() >= 400;
    const uint32_t top = full ? 160 : 0, bottom = full ? page.height() - 160 : page.height();
    if (full) {
        // A letterhead rule and a heading in larger strokes.
        page.fill(left, top - 60, right, top - 56);
        for (uint32_t x = left; x < left + 700; x += 40)
            page.fill(x, top - 40, x + 26, top - 10);
    }
    // The extra 1 lets a page of 14 rows or fewer have its line: with 10 rows, base and bottom are
    // both 10.
    for (uint32_t base = full ? top + 30 : std::min<uint32_t>(14, bottom); base < bottom + (full ? 0 : 1);
         base += lineStep) {
        // At most 899 is taken off 1632, so a line ends at 733 or later and holds at least one
        // glyph. The end is tested where a glyph starts, so the last one may run a little into the
        // margin.
        uint32_t end = right - (lineEnd(random) == 0 ? static_cast<uint32_t>(random() % 900) : 0);
        uint32_t x = left;
        while (x < end) {
            const int letters = wordLength(random);
            for (int i = 0; i < letters && x < end; ++i) {
                const uint32_t w = static_cast<uint32_t>(glyphWidth(random));
                drawGlyph(page, random, x, base, w);
                x += w + 3;
            }
            x += 12;
        }
        if (paragraphEnd(random) == 0)
            base += lineStep;  // a blank line between paragraphs
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vardale-make-fax OUT.tif PAGES [SEED [HEIGHT]]\n");
        return 2;
    }
    // Text that is not a number reads as 0, which the range check rejects for PAGES and HEIGHT; as
    // SEED it is accepted.
    const long pages = std::strtol(argv[2], nullptr, 10);
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    const long height = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 2200;
    if (pages < 1 || pages > 1000000 || height < 1 || height > 10000) {
        std::fprintf(stderr, "vardale-make-fax: PAGES must be 1..1000000 and HEIGHT 1..10000\n");
        return 2;
    }
    TIFF* tif = TIFFOpen(argv[1], "w");
    if (!tif)
        return 1;
    for (long p = 0; p < pages; ++p) {
        Page page(static_cast<uint32_t>(height));
        // The factor keeps runs apart: page 0 of seed 1 uses 100003 and page 0 of seed 2 uses
        // 200006, so neighbouring seeds share pages only from the 100003rd on.
        drawPage(page, seed * 100003u + static_cast<uint32_t>(p));
        // TIFFWriteDirectory starts the next directory with default tags, so the whole set is
        // repeated for each page.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height());
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // This tag belongs to the Group 3 codec, so it can be set only after the compression.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height());
        // PageNumber holds 16 bits; longer sources go without it.
        if (pages <= 65535)
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(p), static_cast<uint16_t>(pages));
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "vardale-make-fax");
        for (uint32_t y = 0; y < page.height(); ++y)
            if (TIFFWriteScanline(tif, const_cast<uint8_t*>(page.row(y)), y, 0) < 0) {
                TIFFClose(tif);
                return 1;
            }
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            return 1;
        }
    }
    TIFFClose(tif);
    return 0;
}
