// vardale-make-fuzz-inputs: writes every kept input of the TIFF reader's fuzz target into a folder,
// byte for byte as they are kept in fuzz/regressions/tiff_reader. Each input is made here from a
// description (headers and directories written out, pages drawn), never copied from another file.
// Usage: vardale-make-fuzz-inputs OUT_DIR
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian classic TIFF written field by field.
class LittleEndian {
public:
    LittleEndian& u8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    LittleEndian& u16(uint32_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    LittleEndian& u32(uint32_t v) { return u16(v & 0xffffu).u16(v >> 16); }
    LittleEndian& bytes(const Bytes& b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    // One directory entry whose value fits its four bytes (a SHORT is left-justified).
    LittleEndian& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        u16(tag).u16(type).u32(count);
        return type == TIFF_SHORT && count == 1 ? u16(value).u16(0) : u32(value);
    }
    size_t size() const { return m_bytes.size(); }
    const Bytes& data() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// A text-like page, 1 = black, rows packed MSB first: a letterhead rule, a heading and lines of
// stroke glyphs from a fixed pseudo-random sequence (a linear congruential one, the same on
// every compiler).
Bytes drawPage(uint32_t width, uint32_t height)
{
    const uint32_t rowBytes = (width + 7) / 8;
    Bytes bits(static_cast<size_t>(rowBytes) * height, 0);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1 && y < height; ++y)
            for (uint32_t x = x0; x < x1 && x < width; ++x)
                bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    };
    uint32_t state = 2480;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    const uint32_t left = 240, right = width - 240, top = 360, bottom = height - 360;
    fill(left, top - 120, right, top - 110);
    for (uint32_t x = left; x < left + 1500; x += 90)
        fill(x, top - 90, x + 60, top - 20);
    for (uint32_t base = top + 80; base < bottom; base += 75) {
        const uint32_t end = right - (next(6) == 0 ? next(1800) : 0);
        for (uint32_t x = left; x < end;) {
            for (uint32_t letters = 1 + next(10); letters > 0 && x < end; --letters) {
                const uint32_t w = 16 + next(10), kind = next(10);
                fill(x, kind < 3 ? base - 40 : base - 26, x + 4, kind == 3 ? base + 12 : base);
                if (kind % 2 == 0)
                    fill(x + w - 4, base - 26, x + w, base);
                if (kind % 3 == 0)
                    fill(x, base - 26, x + w, base - 22);
                if (kind % 4 == 1)
                    fill(x, base - 4, x + w, base);
                x += w + 6;
            }
            x += 26;
        }
    }
    return bits;
}

// The page's one strip as libtiff's Group 4 encoder writes it.
Bytes group4Strip(const Bytes& bits, uint32_t width, uint32_t height, const std::filesystem::path& scratch)
{
    TIFF* tif = TIFFOpen(scratch.string().c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + scratch.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    const tmsize_t size = static_cast<tmsize_t>(bits.size());
    const bool written = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(bits.data()), size) >= 0;
    TIFFClose(tif);
    tif = written ? TIFFOpen(scratch.string().c_str(), "r") : nullptr;
    if (!tif)
        throw std::runtime_error("cannot encode the Group 4 page");
    Bytes strip(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    const bool read = TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
    TIFFClose(tif);
    std::filesystem::remove(scratch);
    if (!read)
        throw std::runtime_error("cannot read the Group 4 page back");
    return strip;
}

// An A4 page at 300 dpi (2480 x 3507) in Group 4 whose directory says 65535 pixels wide and whose
// strip byte count is 0: the reader decodes the 2480-wide code as 65535-wide rows and writes a
// page of 65535 x 3507 again (the slowest page a fax-sized source gives).
Bytes wideGroup4Page(const std::filesystem::path& scratch)
{
    const uint32_t width = 2480, height = 3507;
    const Bytes strip = group4Strip(drawPage(width, height), width, height, scratch);
    const uint16_t entries = 14;
    const uint32_t rationals = 8 + 2 + entries * 12 + 4, data = rationals + 16;
    LittleEndian f;
    f.u8('I').u8('I').u16(42).u32(8).u16(entries);
    f.entry(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, 1, 65535).entry(TIFFTAG_IMAGELENGTH, TIFF_SHORT, 1, height);
    f.entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 1).entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_CCITTFAX4);
    f.entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISWHITE).entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, data);
    f.entry(TIFFTAG_ORIENTATION, TIFF_SHORT, 1, 1).entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1);
    f.entry(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, 1, height).entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, 0);
    f.entry(TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, rationals).entry(TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1, rationals + 8);
    f.entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, 1).entry(TIFFTAG_RESOLUTIONUNIT, TIFF_SHORT, 1, RESUNIT_INCH);
    f.u32(0).u32(300).u32(1).u32(300).u32(1).bytes(strip);
    return f.data();
}

// A 20 x 1536 Deflate page of 8-bit samples whose directory claims 65535 samples a pixel, and a
// next directory past the end: the reader's RGBA read of the page's 2 GB of samples fails (the
// slowest input the fuzzer found), and the second page is not there.
Bytes manySamplesPage()
{
    // A zlib stream of one stored block of 64 zero bytes.
    LittleEndian zlib;
    zlib.u8(0x78).u8(0x01).u8(0x01).u16(64).u16(~64u & 0xffffu);
    for (int i = 0; i < 64; ++i)
        zlib.u8(0);
    zlib.u8(0x00).u8(0x40).u8(0x00).u8(0x01);  // Adler-32 of 64 zeros, big-endian
    const uint16_t entries = 12;
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    LittleEndian f;
    f.u8('I').u8('I').u16(42).u32(8).u16(entries);
    f.entry(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, 1, 20).entry(TIFFTAG_IMAGELENGTH, TIFF_SHORT, 1, 1536);
    f.entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8).entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_DEFLATE);
    f.entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK).entry(TIFFTAG_FILLORDER, TIFF_SHORT, 1, 1);
    f.entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, data).entry(TIFFTAG_ORIENTATION, TIFF_SHORT, 1, 1);
    f.entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 65535).entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, zlib.size());
    f.entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, 1).entry(TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, 1, SAMPLEFORMAT_UINT);
    f.u32(65791).bytes(zlib.data());
    return f.data();
}

// Fuzzer finds of a few bytes: broken headers and directories cut short. Each fails at the open;
// they are written out byte for byte, as the fuzzer left them.
struct Listed {
    const char* name;
    Bytes bytes;
};

std::vector<Listed> headerInputs()
{
    return {
        // Big-endian, version 0 where 42 belongs, then directory entries.
        {"seed-53c908d5d3b593147fef7a47f23f2af48756d53b",
         {0x4d, 0x4d, 0x00, 0x00, 0x54, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x01, 0x01,
          0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x01, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0xa6, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x88,
          0x80, 0xa7, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00}},
        // A directory of 11 entries that ends after three of them, inside a fourth.
        {"seed-616ef98ed998fb5a52d92c6f1357a35ebf3efdaa",
         {0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x01, 0x03, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x00, 0x00, 0x92, 0x00, 0x12, 0x12, 0x32, 0x12, 0x34, 0x12, 0x34, 0x12}},
        // A directory of 11 entries that ends inside the second.
        {"seed-867d5ca34053a89cbe692a7dd6b1647422a854ba",
         {0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x92, 0x00, 0x12, 0x12, 0x32, 0x12, 0x34, 0x12, 0x34, 0x12}},
        // BigTIFF with an offset size of 65288, cut short inside the first directory's offset.
        {"seed-a3633d603f01473cfa4a8c68559558342b4f360c",
         {0x49, 0x49, 0x2b, 0x00, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80}},
        // BigTIFF with an offset size of 7944 bytes.
        {"seed-c264c90137733488019cd6692384fbad21bd9a93",
         {0x49, 0x49, 0x2b, 0x00, 0x08, 0x1f, 0x00, 0x00, 0x00, 0xff, 0xff, 0x49, 0x2b, 0x00, 0x08, 0x00, 0x80}},
        // BigTIFF with text where the reserved word and the first offset belong.
        {"seed-ef93b90fe2592ac9f9e621ee0917280788d8a2e9",
         {0x49, 0x49, 0x2b, 0x00, 0x08, 0x00, 0x53, 0x74, 0x39, 0x74, 0x79, 0x70, 0x65, 0x5f, 0x69,
          0x6e, 0x66, 0x6f, 0x00, 0x00, 0xff, 0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80}},
    };
}

void write(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vardale-make-fuzz-inputs OUT_DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / "tiff_reader";
        std::filesystem::create_directories(dir);
        for (const Listed& input : headerInputs())
            write(dir / input.name, input.bytes);
        write(dir / "large-g4-page-65535-wide", wideGroup4Page(dir / ".group4-scratch.tif"));
        write(dir / "many-samples-deflate-page", manySamplesPage());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vardale-make-fuzz-inputs: %s\n", e.what());
        return 1;
    }
    return 0;
}
