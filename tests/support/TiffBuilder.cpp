// TiffBuilder: tiny TIFF fixtures and independent decodes through raw libtiff over memory.
#include "tests/support/TiffBuilder.h"

#include "tests/support/FileSystem.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// A growable memory file for raw libtiff, independent of the converter's streams.
struct MemFile {
    std::vector<uint8_t> bytes;
    // The next byte to read or write; after a seek it may lie past the end of bytes.
    uint64_t pos = 0;
};

// Copies what is left from pos, up to size: with 10 bytes and pos 8, a request for 4 returns 2.
// The early return for a pos at or past the end keeps the unsigned subtraction from wrapping.
tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    if (f->pos >= f->bytes.size())
        return 0;
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->pos);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return static_cast<tsize_t>(n);
}

// Grows the file to fit the write. Where a seek left pos beyond the end, resize fills the gap with
// zeros.
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    const uint64_t end = f->pos + static_cast<uint64_t>(size);
    if (end > f->bytes.size())
        f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(size));
    f->pos = end;
    return size;
}

toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(f->pos);
    if (whence == SEEK_END)
        base = static_cast<int64_t>(f->bytes.size());
    // The offset arrives unsigned; the cast gives a backward seek its sign back. A target past the
    // end is accepted without growing bytes, which is left to the next write.
    const int64_t target = base + static_cast<int64_t>(off);
    if (target < 0)
        return static_cast<toff_t>(-1);
    f->pos = static_cast<uint64_t>(target);
    return f->pos;
}

// The caller owns the MemFile, so its bytes stay readable after TIFFClose.
int memClose(thandle_t)
{
    return 0;
}
toff_t memSize(thandle_t h)
{
    return static_cast<MemFile*>(h)->bytes.size();
}
// Reading maps the bytes, as libtiff does with files: libtiff 4.5.0 refuses
// uncompressed tiles read through the read procedure.
int memMap(thandle_t h, tdata_t* base, toff_t* size)
{
    auto* f = static_cast<MemFile*>(h);
    if (f->bytes.empty())
        return 0;
    *base = f->bytes.data();
    *size = f->bytes.size();
    // The mapping is the vector's own storage, so bytes must not be resized or replaced while the
    // handle is open.
    return 1;
}
void memUnmap(thandle_t, tdata_t, toff_t)
{}

// Lets unique_ptr end a handle with TIFFClose, also when check() throws in the middle of a page.
struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Handle = std::unique_ptr<TIFF, Closer>;

// The handle keeps the address of f, so f must outlive it; callers declare the MemFile first for
// that reason. Null when libtiff cannot open the bytes.
Handle openMem(MemFile& f, const char* mode)
{
    return Handle(TIFFClientOpen("fixture", mode, &f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap));
}

void check(int ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("TiffBuilder: libtiff refused ") + what);
}

// Writes one page: tags, then pixels, then the directory. The tags come first because libtiff
// derives its scanline, strip and tile sizes from them.
void writePage(TIFF* t, const PageSpec& p)
{
    check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width), "ImageWidth");
    check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height), "ImageLength");
    // An unset optional leaves its tag out of the file. The size sums below then count one bit per
    // sample, the TIFF default.
    if (p.bitsPerSample)
        check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, *p.bitsPerSample), "BitsPerSample");
    check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel), "SamplesPerPixel");
    check(TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression), "Compression");
    // This tag belongs to the fax codec, so Compression has to be set before it.
    if (p.group3Options)
        check(TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, *p.group3Options), "Group3Options");
    if (p.photometric)
        check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, *p.photometric), "Photometric");
    check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar), "PlanarConfig");
    if (p.fillOrder != 1)
        check(TIFFSetField(t, TIFFTAG_FILLORDER, p.fillOrder), "FillOrder");
    if (p.xResolution)
        check(TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(*p.xResolution)), "XResolution");
    if (p.yResolution)
        check(TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(*p.yResolution)), "YResolution");
    if (p.resolutionUnit)
        check(TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *p.resolutionUnit), "ResolutionUnit");
    if (!p.extraSamples.empty())
        check(
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extraSamples.size()), p.extraSamples.data()),
            "ExtraSamples");
    if (!p.software.empty())
        check(TIFFSetField(t, TIFFTAG_SOFTWARE, p.software.c_str()), "Software");
    if (p.pageNumber.size() == 2)
        check(TIFFSetField(t, TIFFTAG_PAGENUMBER, p.pageNumber[0], p.pageNumber[1]), "PageNumber");
    if (!p.colorMap.empty()) {
        // The map holds all reds, then all greens, then all blues: 768 entries split into three
        // tables of 256.
        const size_t n = p.colorMap.size() / 3;
        check(TIFFSetField(t, TIFFTAG_COLORMAP, p.colorMap.data(), p.colorMap.data() + n, p.colorMap.data() + 2 * n),
              "ColorMap");
    }
    if (p.ycbcrSubsampling.size() == 2)
        check(TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, p.ycbcrSubsampling[0], p.ycbcrSubsampling[1]),
              "YCbCrSubsampling");
    // Both are settings of the JPEG codec, not tags stored in the file, and exist only once
    // Compression has selected it. Zero keeps libtiff's own default.
    if (p.compression == COMPRESSION_JPEG) {
        if (p.jpegQuality)
            check(TIFFSetField(t, TIFFTAG_JPEGQUALITY, static_cast<int>(p.jpegQuality)), "JPEGQuality");
        if (p.jpegColorMode)
            check(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, static_cast<int>(p.jpegColorMode)), "JPEGColorMode");
    }

    const size_t rowBytes = RowBytes(p);
    const uint32_t planes = p.planar == 2 ? p.samplesPerPixel : 1;
    // With separate planes a row holds one sample per pixel: an RGB page 10 wide at 8 bits has 3
    // planes of 10-byte rows, against one plane of 30-byte rows.
    const size_t planeRowBytes =
        p.planar == 2 ? (static_cast<size_t>(p.width) * (p.bitsPerSample ? *p.bitsPerSample : 1) + 7) / 8 : rowBytes;
    std::vector<uint8_t> data = p.data;
    // Missing pixel data becomes zeros and surplus is cut, so the copies below stay inside the
    // buffer.
    data.resize(planeRowBytes * p.height * planes, 0);

    if (p.tileWidth > 0) {
        check(TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tileWidth), "TileWidth");
        check(TIFFSetField(t, TIFFTAG_TILELENGTH, p.tileLength), "TileLength");
        const size_t bitsPerPixel =
            static_cast<size_t>(p.bitsPerSample ? *p.bitsPerSample : 1) * (p.planar == 2 ? 1 : p.samplesPerPixel);
        const size_t tileRow = (p.tileWidth * bitsPerPixel + 7) / 8;
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
        // Tiles go plane by plane, top to bottom, left to right. For width 40 and tileWidth 16, tx
        // takes 0, 16 and 32, and the last tile carries 8 real columns.
        for (uint32_t s = 0; s < planes; ++s)
            for (uint32_t ty = 0; ty < p.height; ty += p.tileLength)
                for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    // Edge tiles are filled only in part; clearing keeps pixels of the previous
                    // tile out of their padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    // The copy below addresses pixels by whole bytes: 12 bits per pixel would give
                    // a bpp of 1 and misplace the columns.
                    if (bitsPerPixel % 8 != 0)
                        throw std::runtime_error("TiffBuilder: tiles need whole bytes");
                    const size_t bpp = bitsPerPixel / 8;
                    for (uint32_t r = 0; r < p.tileLength && ty + r < p.height; ++r) {
                        const size_t cols = std::min(p.tileWidth, p.width - tx);
                        // The source row skips whole planes first: plane 1, ty 16, r 3 on a page
                        // 20 high is row 39.
                        std::memcpy(tile.data() + r * tileRow,
                                    data.data() + (s * p.height + ty + r) * planeRowBytes + tx * bpp, cols * bpp);
                    }
                    const ttile_t n = TIFFComputeTile(t, tx, ty, 0, static_cast<uint16_t>(s));
                    check(TIFFWriteEncodedTile(t, n, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0, "tile");
                }
    } else {
        // Without a value libtiff picks the strip height, except for JPEG, whose strips must hold
        // whole rows of blocks: 16 fits 8-row blocks with or without vertical subsampling by 2.
        if (p.rowsPerStrip)
            check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, *p.rowsPerStrip), "RowsPerStrip");
        else if (p.compression == COMPRESSION_JPEG)
            check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u), "RowsPerStrip");
        std::vector<uint8_t> row(std::max(rowBytes, planeRowBytes));
        for (uint32_t s = 0; s < planes; ++s)
            for (uint32_t y = 0; y < p.height; ++y) {
                std::memcpy(row.data(), data.data() + (s * p.height + y) * planeRowBytes, planeRowBytes);
                check(TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(s)) == 1, "scanline");
            }
    }
    // Ends the page: its tags and strip or tile offsets are written out, and the handle starts an
    // empty directory for the next page.
    check(TIFFWriteDirectory(t), "directory");
}

}  // namespace

// Rounds up to whole bytes: 10 pixels of one 1-bit sample give (10 + 7) / 8 = 2. It counts all
// samples of a pixel together, whatever page.planar says.
size_t RowBytes(const PageSpec& page)
{
    const size_t bits = page.bitsPerSample ? *page.bitsPerSample : 1;
    return (static_cast<size_t>(page.width) * page.samplesPerPixel * bits + 7) / 8;
}

PageSpec MakePage(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, std::optional<uint16_t> photometric,
                  uint16_t compression, const SamplePattern& pattern)
{
    PageSpec p;
    p.width = width;
    p.height = height;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.compression = compression;
    if (compression == COMPRESSION_CCITTFAX3)
        p.group3Options = 0;
    // Comes last because it sizes and packs the data from the fields above. A caller that changes
    // planar or the sample layout afterwards has to fill the page again.
    FillPattern(p, pattern);
    return p;
}

// Asks pattern for each sample and packs its low bits, highest first, with no gap between samples;
// each row starts on a new byte. The third argument is the sample index in both layouts, taken
// from the plane number when planes are separate.
void FillPattern(PageSpec& page, const std::function<uint32_t(uint32_t, uint32_t, uint32_t)>& pattern)
{
    const uint32_t bits = page.bitsPerSample ? *page.bitsPerSample : 1;
    const bool planar = page.planar == 2;
    const uint32_t planes = planar ? page.samplesPerPixel : 1;
    const uint32_t samplesInRow = planar ? 1 : page.samplesPerPixel;
    const size_t rowBytes = (static_cast<size_t>(page.width) * samplesInRow * bits + 7) / 8;
    // The loop only sets bits and never clears them, so it needs a zeroed buffer.
    page.data.assign(rowBytes * page.height * planes, 0);
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < page.height; ++y) {
            uint8_t* row = page.data.data() + (plane * page.height + y) * rowBytes;
            size_t bit = 0;
            for (uint32_t x = 0; x < page.width; ++x)
                for (uint32_t s = 0; s < samplesInRow; ++s) {
                    const uint32_t v = pattern(x, y, planar ? plane : s);
                    // With 4 bits, v = 5 and bit at 4, this ORs 0x04 and 0x01 into the byte, its
                    // low half.
                    for (int b = static_cast<int>(bits) - 1; b >= 0; --b, ++bit)
                        if ((v >> b) & 1u)
                            row[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
                }
        }
}

std::vector<uint8_t> BuildTiff(const std::vector<PageSpec>& pages, bool bigEndian, bool bigTiff)
{
    MemFile f;
    // The mode string carries the format: "wl" is classic little-endian TIFF, "wb8" a big-endian
    // BigTIFF.
    std::string mode = "w";
    mode += bigEndian ? "b" : "l";
    if (bigTiff)
        mode += "8";
    Handle t = openMem(f, mode.c_str());
    if (!t)
        throw std::runtime_error("TiffBuilder: cannot open");
    for (const PageSpec& p : pages)
        writePage(t.get(), p);
    // Closing lets libtiff write what it still holds into f, so it has to come before the bytes
    // are returned.
    t.reset();
    return f.bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// An empty file gives an empty vector; one that cannot be opened throws.
std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
// Copies the bytes into f and opens them at page index. Opening already reads page 0, so only
// later pages need TIFFSetDirectory. Null when the bytes do not open or the page does not exist.
Handle openRead(MemFile& f, const std::vector<uint8_t>& tiff, uint32_t index)
{
    f.bytes = tiff;
    Handle t = openMem(f, "r");
    if (t && index > 0 && !TIFFSetDirectory(t.get(), index))
        t.reset();
    return t;
}
}  // namespace

// Lets libtiff convert the page to 32-bit pixels with the top row first. The outputs may already
// have changed when it returns false.
bool DecodeRgba(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t& width, uint32_t& height,
                std::vector<uint32_t>& pixels)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    if (!t)
        return false;
    if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height))
        return false;
    pixels.assign(static_cast<size_t>(width) * height, 0);
    // The last argument makes libtiff stop at the first decoding error instead of carrying on with
    // a partial image.
    return TIFFReadRGBAImageOriented(t.get(), width, height, pixels.data(), ORIENTATION_TOPLEFT, 1) == 1;
}

// TIFFGetField writes through the pointer in the width that the tag dictates, so tag must be one
// that libtiff returns as 32 bits.
bool ReadTagU32(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, uint32_t& value)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    return t && TIFFGetField(t.get(), tag, &value) == 1;
}

// Overwrites count bytes in the middle of the strip's stored data; the tags, offsets and file size
// stay as they are.
void ZeroInsideStrip(std::vector<uint8_t>& tiff, uint32_t index, uint32_t strip, size_t count)
{
    uint64_t offset = 0, length = 0;
    {
        // This scope ends the handle and its copy of the file; only offset and length are needed
        // for the edit.
        MemFile f;
        Handle t = openRead(f, tiff, index);
        if (!t || strip >= TIFFNumberOfStrips(t.get()))
            throw std::runtime_error("ZeroInsideStrip: no such strip");
        offset = TIFFGetStrileOffset(t.get(), strip);
        length = TIFFGetStrileByteCount(t.get(), strip);
    }
    // The two extra bytes leave at least one original byte on each side: 4 zeros in a strip of 7
    // start at (7 - 4) / 2 = 1 and leave 2 after them.
    if (count + 2 > length || offset + length > tiff.size())
        throw std::runtime_error("ZeroInsideStrip: the strip is too short");
    std::fill_n(tiff.begin() + static_cast<ptrdiff_t>(offset + (length - count) / 2), count, uint8_t{0});
}

// For tags that libtiff returns as 16 bits, such as Compression; a wider one would be written past
// value.
bool ReadTagU16(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, uint16_t& value)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    return t && TIFFGetField(t.get(), tag, &value) == 1;
}

// libtiff returns rationals such as XResolution as float, although TIFFSetField takes them as
// double.
bool ReadTagFloat(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, float& value)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    return t && TIFFGetField(t.get(), tag, &value) == 1;
}

bool ReadTagString(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, std::string& value)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    const char* text = nullptr;
    if (!t || TIFFGetField(t.get(), tag, &text) != 1 || !text)
        return false;
    // The text belongs to the open handle, so it is copied before t closes.
    value = text;
    return true;
}

uint16_t CountExtraSamples(const std::vector<uint8_t>& tiff, uint32_t index)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    uint16_t count = 0;
    // libtiff returns the count and the array together, so the call needs both pointers though
    // only the count is used.
    uint16_t* kinds = nullptr;
    if (!t || TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1)
        return 0;
    return count;
}

// Returns 0 when the bytes do not open as a TIFF.
uint32_t CountPages(const std::vector<uint8_t>& tiff)
{
    MemFile f;
    f.bytes = tiff;
    Handle t = openMem(f, "r");
    if (!t)
        return 0;
    return TIFFNumberOfDirectories(t.get());
}

// Returns the decompressed rows without colour conversion, or an empty vector on failure, so a
// partly decoded page never gets out.
std::vector<uint8_t> DecodeRaw(const std::vector<uint8_t>& tiff, uint32_t index)
{
    MemFile f;
    Handle t = openRead(f, tiff, index);
    if (!t)
        return {};
    uint32_t height = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t line = TIFFScanlineSize(t.get());
    if (line <= 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(line) * height);
    // Rows are read in order, as compressed strips require. Only sample 0 is asked for, so
    // separate planes yield just the first, and a tiled page comes back empty because libtiff
    // refuses scanline reads on it.
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(t.get(), out.data() + static_cast<size_t>(y) * line, y, 0) != 1)
            return {};
    return out;
}

}  // namespace testsupport
