// Tests of making a page image from a packed device-independent bitmap in memory: every depth, rows, palette, resolution, errors.
#include "imaging/EnDiGrph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kBitFields = 3;

// A packed bitmap as a test writes it: header, optional masks, colour table, rows.
struct Dib {
    // The fields are independent and pack writes them as they stand, so a test can make them
    // contradict each other, such as width 0 above rows that were laid out for width 4.
    int32_t width = 4;
    int32_t height = 2;  // negative: rows stored top first
    uint16_t bits = 8;
    uint32_t compression = kRgb;
    // 0 leaves the table length to the bit depth: 2, 16 or 256 entries. It is not tied to
    // table.size(), so a header can claim more colours than follow it.
    uint32_t clrUsed = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> masks;  // written at offset 40 (inside a longer header or behind a short one)
    std::vector<TRgbQuad> table;
    std::vector<uint8_t> pixels;
};

// Rows are padded to whole 32-bit units: 10 pixels of 1 bit give (10 + 31) / 32 = 1 unit, 4 bytes;
// 5 pixels of 24 bits give 151 / 32 = 4 units, 16 bytes.
int32_t rowBytes(int32_t width, int bits)
{
    return ((width * bits + 31) / 32) * 4;
}

// Stores the value of pixel (x, y) of the picture (y = 0 at the top) in the rows.
void putPixel(Dib& d, int32_t x, int32_t y, uint32_t value)
{
    const int32_t height = d.height < 0 ? -d.height : d.height;
    // A positive height stores the bottom row first: with height 3, y = 0 lands in stored row 2.
    const int32_t stored = d.height < 0 ? y : height - 1 - y;
    uint8_t* row = d.pixels.data() + static_cast<size_t>(stored) * rowBytes(d.width, d.bits);
    switch (d.bits) {
    case 1:
        // The leftmost pixel is the highest bit, so x = 9 goes to bit 6 of byte 1. Bits are only
        // ORed in, which needs zeroed rows and a single write per pixel.
        row[x / 8] = static_cast<uint8_t>(row[x / 8] | ((value & 1) << (7 - x % 8)));
        break;
    case 4:
        // The even pixel of a pair takes the high four bits, the odd one the low four.
        row[x / 2] = static_cast<uint8_t>(row[x / 2] | ((value & 15) << (x % 2 ? 0 : 4)));
        break;
    case 8:
        row[x] = static_cast<uint8_t>(value);
        break;
    case 16:
        // Multi-byte pixels are stored lowest byte first, here and for 24 bits.
        row[2 * x] = static_cast<uint8_t>(value);
        row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(value);
        row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
        break;
    case 32:
        std::memcpy(row + 4 * x, &value, 4);
        break;
    }
}

// Lays the parts end to end without padding or checks. headerSize must be at least 40, because the
// whole header structure is copied into the first bytes; tests that need a shorter length patch
// the finished block instead.
std::vector<uint8_t> pack(const Dib& d)
{
    std::vector<uint8_t> block(d.headerSize, 0);
    TBitmapInfoHeader h{};
    h.biSize = d.headerSize;
    h.biWidth = d.width;
    h.biHeight = d.height;
    h.biPlanes = 1;
    h.biBitCount = d.bits;
    h.biCompression = d.compression;
    h.biSizeImage = d.sizeImage;
    h.biXPelsPerMeter = d.xPelsPerMeter;
    h.biYPelsPerMeter = d.yPelsPerMeter;
    h.biClrUsed = d.clrUsed;
    std::memcpy(block.data(), &h, sizeof h);
    if (!d.masks.empty()) {
        // Three masks end at 40 + 12 = 52. A 40-byte header therefore grows the block to 52, while
        // a 124-byte header already has room and keeps its size, so the table or rows follow at
        // 124.
        block.resize(std::max<size_t>(block.size(), 40 + 4 * d.masks.size()));
        std::memcpy(block.data() + 40, d.masks.data(), 4 * d.masks.size());
    }
    const auto* table = reinterpret_cast<const uint8_t*>(d.table.data());
    block.insert(block.end(), table, table + 4 * d.table.size());
    block.insert(block.end(), d.pixels.begin(), d.pixels.end());
    return block;
}

// The three colour bytes change at different rates, so a swapped channel or a shifted index gives
// a wrong colour: entry 0 holds 3, 200, 0 and entry 1 holds 8, 199, 11. The fourth byte is not
// zero, so that copying it into a palette entry's flags would be noticed.
std::vector<TRgbQuad> makeTable(int entries)
{
    std::vector<TRgbQuad> t;
    for (int i = 0; i < entries; ++i)
        t.push_back(TRgbQuad{static_cast<uint8_t>(i * 5 + 3), static_cast<uint8_t>(200 - i),
                             static_cast<uint8_t>(i * 11 % 256), 0x5A});
    return t;
}

TRgb tableColour(const std::vector<TRgbQuad>& t, uint32_t i)
{
    return MakeRgb(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue);
}

// Repeats the top bits in the freed low bits, so that full scale stays full scale: 31 becomes 248
// | 7 = 255, and 63 becomes 252 | 3 = 255. A width other than 5 is taken as 6.
uint8_t widen(uint32_t v, int width)
{
    return static_cast<uint8_t>(width == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4));
}

struct Case {
    const char* name;
    Dib dib;
    // Called once to write the pixel and again to work out the expected colour, so it must return
    // the same value for the same position.
    std::function<uint32_t(int32_t x, int32_t y)> stored;     // the value written for a pixel
    std::function<TRgb(const Dib&, uint32_t stored)> colour;  // the colour it stands for
    TImageFormat format;
    // Can be smaller than the stored table, which may hold more entries than the pixels can index.
    int paletteEntries;  // entries of the image's palette; 0 for true colour
};

// The rows start as zeros, which putPixel relies on for 1 and 4 bits. A negative height only
// changes the row order, so its absolute value sizes the buffer. Masks and sizeImage are left for
// the caller to set.
Dib dib(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t clrUsed, int tableEntries)
{
    Dib d;
    d.width = w;
    d.height = h;
    d.bits = bits;
    d.compression = compression;
    d.clrUsed = clrUsed;
    d.table = makeTable(tableEntries);
    d.pixels.assign(static_cast<size_t>(rowBytes(w, bits)) * (h < 0 ? -h : h), 0);
    return d;
}

TRgb viaTable(const Dib& d, uint32_t v)
{
    return tableColour(d.table, v);
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    // Ten pixels cross a byte boundary and leave padding in the 4-byte row.
    c.push_back({"1 bit, own two colours", dib(10, 3, 1, kRgb, 0, 2),
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + y) % 2); }, viaTable, ifBlackWhite, 2});
    c.push_back({"4 bits, full table by default", dib(5, 3, 4, kRgb, 0, 16),
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 3 + y * 5) % 16); }, viaTable, ifColor16,
                 16});
    c.push_back({"8 bits, 20 colours", dib(7, 2, 8, kRgb, 20, 20),
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + 5 * y) % 20); }, viaTable, ifColor256,
                 20});
    // All 300 entries lie before the rows, at 40 + 1200 bytes, although the palette keeps only
    // 256. Skipping just 256 entries would read table bytes as pixels.
    c.push_back({"8 bits, more table entries than indices", dib(3, 2, 8, kRgb, 300, 300),
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>(250 + x + y); }, viaTable, ifColor256, 256});
    c.push_back({"8 bits, rows top first", dib(6, -4, 8, kRgb, 0, 256),
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 40 + y); }, viaTable, ifColor256, 256});
    const auto rgb = [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(MakeRgb(static_cast<uint8_t>(x * 50 + 1), static_cast<uint8_t>(y * 70 + 2),
                                             static_cast<uint8_t>(x * y + 3)));
    };
    // Drops the top byte, so the 0xAB written above the colour in the 32-bit case must not show up
    // in the image.
    const auto same = [](const Dib&, uint32_t v) { return static_cast<TRgb>(v & 0xFFFFFF); };
    c.push_back({"24 bits", dib(3, 2, 24, kRgb, 0, 0), rgb, same, ifTrueColor, 0});
    // The three entries move the rows 12 bytes on but must not become a palette. Each row has 15
    // bytes of pixels and one of padding.
    c.push_back({"24 bits behind an optimisation table", dib(5, 2, 24, kRgb, 3, 3), rgb, same, ifTrueColor, 0});
    c.push_back({"32 bits, fourth byte ignored", dib(3, 3, 32, kRgb, 0, 0),
                 [&](int32_t x, int32_t y) { return rgb(x, y) | 0xAB000000u; }, same, ifTrueColor, 0});
    // Without masks, 16 bits mean five bits per channel with the top bit unused. Green is 0 in the
    // first row and 31 in the second, which covers both ends of the widening.
    c.push_back(
        {"16 bits 5-5-5", dib(5, 2, 16, kRgb, 0, 0),
         [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 7 % 32) << 10 | (y * 31) << 5 | (x + 20)); },
         [](const Dib&, uint32_t v) {
             return MakeRgb(widen(v >> 10 & 31, 5), widen(v >> 5 & 31, 5), widen(v & 31, 5));
         },
         ifTrueColor, 0});
    Dib fields565 = dib(4, 2, 16, kBitFields, 0, 0);
    // Given in the order red, green, blue. Green has six bits here, so reading these pixels as
    // 5-5-5 would give other colours.
    fields565.masks = {0xF800, 0x07E0, 0x001F};
    c.push_back({"16 bits 5-6-5 bit fields", fields565,
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 9) << 11 | (y * 63) << 5 | (x + 27)); },
                 [](const Dib&, uint32_t v) {
                     return MakeRgb(widen(v >> 11 & 31, 5), widen(v >> 5 & 63, 6), widen(v & 31, 5));
                 },
                 ifTrueColor, 0});
    Dib fieldsRgbx = dib(3, 2, 32, kBitFields, 0, 0);
    fieldsRgbx.masks = {0x0000FF, 0x00FF00, 0xFF0000};  // red in the lowest byte
    c.push_back({"32 bits bit fields, red first", fieldsRgbx,
                 [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x10 + x) | (0x80u + y) << 8 | 0xC0u << 16; },
                 [](const Dib&, uint32_t v) {
                     return MakeRgb(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16));
                 },
                 ifTrueColor, 0});
    Dib longHeader = fieldsRgbx;
    longHeader.headerSize = 124;  // masks inside the header
    // The Case is complete before push_back touches the vector, so the functions copied from the
    // last element are still valid if the storage moves.
    c.push_back({"32 bits bit fields, 124-byte header", longHeader, c.back().stored, c.back().colour, ifTrueColor, 0});
    return c;
}

// Draws each picture through putPixel, packs it, reads it back and compares size, format, palette
// and every pixel. The expected colours come from the stored values, not from the image code.
TEST(AssignFromDIBHandle, ReadsEveryDepthWithItsPaletteAndRows)
{
    // A non-const reference, because the pixels are drawn into the case's own Dib.
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const int32_t height = c.dib.height < 0 ? -c.dib.height : c.dib.height;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < c.dib.width; ++x)
                putPixel(c.dib, x, y, c.stored(x, y));
        const std::vector<uint8_t> block = pack(c.dib);

        TDibGraphic g;
        g.AssignFromDIBHandle(block.data(), block.size());
        // The size checks stop the test, since the loops below would otherwise ask for pixels
        // outside the image.
        ASSERT_EQ(g.GetWidth(), c.dib.width);
        ASSERT_EQ(g.GetHeight(), height);
        EXPECT_EQ(g.GetImageFormat(), c.format);
        // The pointer is followed for true colour as well, so it must not be null there; the
        // palette just has no entries.
        EXPECT_EQ(g.GetPalettePtr()->palNumEntries, c.paletteEntries);
        for (int i = 0; i < c.paletteEntries; ++i) {
            const TPaletteEntry& e = g.GetPalettePtr()->palPalEntry[i];
            ASSERT_EQ(MakeRgb(e.peRed, e.peGreen, e.peBlue), tableColour(c.dib.table, i)) << "entry " << i;
            ASSERT_EQ(e.peFlags, 0);
        }
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < c.dib.width; ++x)
                ASSERT_EQ(g.GetRGB(x, y), c.colour(c.dib, c.stored(x, y))) << x << "," << y;
    }
}

// Pixels per metre times 0.0254, rounded: 7874 gives 199.9996, so 200, where truncation would give
// 199. Results outside 1 to 65535 fall back to 96: 1 rounds to 0, and 2580200 gives 65537, while
// 2580118 still gives 65535.
TEST(AssignFromDIBHandle, TakesTheResolutionOrTheDisplaysWhenItIsNoneOrOutOfRange)
{
    struct Res {
        int32_t pelsPerMeter;
        int32_t dpi;
    };
    const Res cases[] = {
        {7874, 200}, {8031, 204}, {1, 96}, {0, 96}, {-7874, 96}, {2580118, 65535}, {2580200, 96}, {2147483647, 96},
    };
    for (const Res& r : cases) {
        SCOPED_TRACE(r.pelsPerMeter);
        Dib d = dib(2, 2, 24, kRgb, 0, 0);
        d.xPelsPerMeter = r.pelsPerMeter;
        // Stays valid throughout, so a fallback in x must not spread to y.
        d.yPelsPerMeter = 7874;
        const std::vector<uint8_t> block = pack(d);
        TDibGraphic g;
        g.AssignFromDIBHandle(block.data(), block.size());
        EXPECT_EQ(g.GetXDotsPerInch(), r.dpi);
        EXPECT_EQ(g.GetYDotsPerInch(), 200);
    }
}

TEST(AssignFromDIBHandle, RefusesWhatItCannotReadAndKeepsTheImage)
{
    struct Bad {
        const char* name;
        std::function<std::vector<uint8_t>()> block;
        const char* message;
    };
    // 40 bytes of header, 1024 of table and 8 of pixels. The cases below spoil one thing each in a
    // block that is otherwise readable.
    const auto good = [] { return pack(dib(4, 2, 8, kRgb, 0, 256)); };
    // The size checks must not wrap: for the colour table case, 40 + 4 * 0xFFFFFFFF is 36 in 32
    // bits, which would seem to fit the block.
    const Bad cases[] = {
        {"2 bits per pixel", [] { return pack(dib(4, 2, 2, kRgb, 0, 4)); }, "Unsupported bit count"},
        {"12 bits per pixel", [] { return pack(dib(4, 2, 12, kRgb, 0, 0)); }, "Unsupported bit count"},
        {"shorter than a header",
         [&] {
             auto b = good();
             b.resize(39);
             return b;
         },
         "Invalid HDIB"},
        {"header length below 40",
         [&] {
             auto b = good();
             // The lowest byte of biSize, which turns 40 into 12.
             b[0] = 12;
             return b;
         },
         "Invalid HDIB"},
        {"header length beyond the block",
         [&] {
             auto b = good();
             b.resize(60);
             b[0] = 100;
             return b;
         },
         "Invalid HDIB"},
        {"one pixel byte missing",
         [&] {
             auto b = good();
             b.pop_back();
             return b;
         },
         "Invalid HDIB"},
        {"colour table beyond the block", [] { return pack(dib(4, 2, 8, kRgb, 0xFFFFFFFF, 4)); }, "Invalid HDIB"},
        {"width 0",
         [] {
             auto d = dib(4, 2, 24, kRgb, 0, 0);
             // Set after the rows were built, so the block is long enough and only the zero width
             // is wrong.
             d.width = 0;
             return pack(d);
         },
         "Invalid HDIB"},
        {"height 0",
         [] {
             auto d = dib(4, 2, 24, kRgb, 0, 0);
             d.height = 0;
             return pack(d);
         },
         "Invalid HDIB"},
        {"compressed without a pixel size", [] { return pack(dib(4, 2, 8, kRle8, 0, 256)); }, "Invalid HDIB"},
        {"compressed, pixel size beyond the block",
         [] {
             auto d = dib(4, 2, 8, kRle8, 0, 256);
             d.sizeImage = 1000;
             return pack(d);
         },
         "Invalid HDIB"},
        {"compressed with nothing to decode it",
         [] {
             auto d = dib(4, 2, 8, kRle8, 0, 256);
             // Matches the four pixel bytes, so the size checks pass and only the lack of a
             // registered loader is left to raise the error.
             d.sizeImage = 4;
             d.pixels = {0, 1, 0, 1};
             return pack(d);
         },
         "Unsupported compression"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        TDibGraphic g;
        // An image with a marked pixel, to show after the refusal that neither its size nor its
        // contents were touched.
        g.NewImage(3, 3, ifTrueColor, nullptr, 100, 100);
        g.SetRGB(2, 2, 0x123456);
        const std::vector<uint8_t> block = c.block();
        try {
            g.AssignFromDIBHandle(block.data(), block.size());
            ADD_FAILURE() << "no exception";
        } catch (const EReviriduError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(g.GetWidth(), 3);
        EXPECT_EQ(g.GetRGB(2, 2), 0x123456u);
    }
    TDibGraphic g;
    EXPECT_THROW(g.AssignFromDIBHandle(nullptr, 100), EReviriduError);
}

TEST(AssignFromDIBHandle, HandsCompressedPixelsOnAsABitmapFile)
{
    Dib d = dib(4, 2, 8, kRle8, 5, 5);
    d.pixels = {4, 1, 0, 0, 4, 2, 0, 1};  // two rows of four, end of bitmap
    d.sizeImage = static_cast<uint32_t>(d.pixels.size());
    const std::vector<uint8_t> block = pack(d);

    std::vector<uint8_t> file;
    TDibGraphic* target = nullptr;
    // Stands in for the decoder: it keeps a copy of the stream for the checks below and gives the
    // image a size that shows its work reached the caller's object.
    SetBitmapFileLoader([&](TDibGraphic& image, TMemoryStream& stream) {
        target = &image;
        file.resize(static_cast<size_t>(stream.GetSize()));
        stream.ReadBuffer(file.data(), stream.GetSize());
        image.NewImage(4, 2, ifColor256, nullptr, 0, 0);
    });
    TDibGraphic g;
    g.AssignFromDIBHandle(block.data(), block.size());
    // The loader refers to locals of this test, so it must not stay registered after they are
    // gone. The refusal of compressed data in the test above also needs no loader to be set.
    SetBitmapFileLoader(nullptr);

    EXPECT_EQ(target, &g);
    EXPECT_EQ(g.GetWidth(), 4);
    // 14 bytes of file header, 40 of bitmap header, 20 of table and 8 of pixels: 82.
    const uint32_t expectedSize = 54 + 4 * 5 + 8;
    ASSERT_EQ(file.size(), expectedSize);
    uint16_t magic;
    uint32_t size, reserved, offset;
    // Copied out because the 4-byte fields start at offsets 2, 6 and 10, which are not aligned for
    // a direct read.
    std::memcpy(&magic, file.data(), 2);
    std::memcpy(&size, file.data() + 2, 4);
    std::memcpy(&reserved, file.data() + 6, 4);
    std::memcpy(&offset, file.data() + 10, 4);
    EXPECT_EQ(magic, 0x4D42);  // "BM"
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(offset, 54u + 4 * 5);
    // Behind the 14-byte file header the packed block must follow byte for byte, still compressed.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + 14));
}

}  // namespace
