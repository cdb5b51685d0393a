// EnTifGr: TTiffGraphic, reading any page of a TIFF into a page image and writing pages as TIFF.
#include "tiff/EnTifGr.h"

#include "platform/Clock.h"
#include "tiff/PageBits.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

using Enclib::RgbaBandReader;
using Enclib::TiffHandle;

namespace {

// Raster bytes decoded per band on the RGBA path: large enough that tiles and
// strips are rarely decoded twice, small enough to keep one page in memory.
constexpr uint64_t kRgbaBandBytes = 4u << 20;
// A strip larger than this is decoded a row at a time, so that a page held
// in one strip costs its own memory once, not twice.
constexpr int64_t kMaxStripBuffer = int64_t{16} << 20;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// A zero-filled buffer; calloc leaves untouched pages unmapped, so a strip
// buffer as large as a page costs only what is decoded into it.
Buffer allocBuffer(uint64_t size)
{
    void* p = size > 0 ? std::calloc(static_cast<size_t>(size), 1) : nullptr;
    if (!p)
        throw EReviriduError("Out of memory", FailureOfKind(FailureKind::OutOfMemory));
    return Buffer(static_cast<uint8_t*>(p));
}

bool isCcittCompression(uint16_t compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

bool isCcittMember(TTiffCompression c)
{
    return c == tcGroup3_1d || c == tcGroup3_2d || c == tcGroup4;
}

// A tag that may be missing: its value, or the fallback when the page lacks it.
template <typename T>
T fieldOr(TIFF* handle, int32_t tag, T fallback)
{
    T value = fallback;
    Enclib::GetOptionalField(handle, tag, &value);
    return value;
}

const std::array<uint8_t, 7>& allowedFormatsMask()
{
    // Bit n set: TImageFormat n accepts the compression.
    static const std::array<uint8_t, 7> mask = {
        0x3F,  // tcNone: every format
        0x3F,  // tcPackbits
        0x01,  // tcGroup3_1d: black and white only
        0x01,  // tcGroup3_2d
        0x01,  // tcGroup4
        0x3F,  // tcZLib
        0x24,  // tcJPEG: ifGray256 and ifTrueColor
    };
    return mask;
}

uint16_t compressionTag(TTiffCompression c)
{
    switch (c) {
    case tcPackbits:
        return COMPRESSION_PACKBITS;
    case tcGroup3_1d:
    case tcGroup3_2d:
        return COMPRESSION_CCITTFAX3;
    case tcGroup4:
        return COMPRESSION_CCITTFAX4;
    case tcZLib:
        return COMPRESSION_DEFLATE;
    case tcJPEG:
        return COMPRESSION_JPEG;
    case tcNone:
    default:
        return COMPRESSION_NONE;
    }
}

[[noreturn]] void raiseBitCount(int64_t bits)
{
    RaiseTiffError("Unsupported bit count: " + std::to_string(bits),
                   FailureOfKind(FailureKind::UnsupportedBitCount, static_cast<uint32_t>(bits)));
}

// A page whose data libtiff could not decode: cut short by the end of the file,
// or damaged beyond what libtiff mends.
[[noreturn]] void raiseDecodeFailure(TIFF* handle, const char* text)
{
    RaiseTiffError(text, FailureOfKind(Enclib::DataBeyondEnd(handle) ? FailureKind::DataBeyondEnd : FailureKind::Undecodable));
}

std::string formatMessage(const char* format, const std::string& a, const std::string& b)
{
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
    return out;
}

}  // namespace

std::string TiffCompressionStr(TTiffCompression compression)
{
    switch (compression) {
    case tcNone:
        return "None";
    case tcPackbits:
        return "Packbits";
    case tcGroup3_1d:
        return "CCITT Group 3, 1D";
    case tcGroup3_2d:
        return "CCITT Group 3, 2D";
    case tcGroup4:
        return "CCITT Group 4";
    case tcZLib:
        return "ZLib";
    case tcJPEG:
        return "JPEG";
    }
    return "";
}

namespace {
int startupCount = 0;
}  // namespace

void EnTifGrStartup()
{
    if (startupCount++ > 0)
        return;
    RegisterDibGraphic("TIF", "TIFF file", DibGraphicClassOf<TTiffGraphic>());
    RegisterDibGraphic("TIFF", "TIFF file", DibGraphicClassOf<TTiffGraphic>());
}

void EnTifGrShutdown()
{}

TTiffGraphic::TTiffGraphic() = default;
TTiffGraphic::~TTiffGraphic() = default;

void TTiffGraphic::Assign(const TDibGraphic* source)
{
    TDibGraphic::Assign(source);
    if (const auto* tiff = dynamic_cast<const TTiffGraphic*>(source))
        RowsPerStrip = tiff->RowsPerStrip;
}

void TTiffGraphic::NewImage(int32_t width, int32_t height, TImageFormat format, const TMaxLogPalette* palette,
                            uint16_t xDotsPerInch, uint16_t yDotsPerInch)
{
    TDibGraphic::NewImage(width, height, format, palette, xDotsPerInch, yDotsPerInch);
    SetCompression(format == ifBlackWhite ? tcGroup4 : tcPackbits);
}

void TTiffGraphic::SetCompression(TTiffCompression value)
{
    const auto& mask = allowedFormatsMask();
    const bool allowed = value < mask.size() && ImageFormat <= ifTrueColor && (mask[value] >> ImageFormat) & 1u;
    if (!allowed)
        throw EReviriduError(formatMessage("%s compression not supported with %s images", TiffCompressionStr(value),
                                           ImageFormatStr(ImageFormat)));
    Compression = value;
}

void TTiffGraphic::SetRowsPerStrip(int32_t value)
{
    RowsPerStrip = BoundInteger(value, 1, 4096);
}

// ---------------------------------------------------------------------------
// Reading

int32_t TTiffGraphic::GetImageCount(TStream& stream)
{
    const TiffHandle handle = Enclib::OpenTiff(stream, omRead);
    return Enclib::TiffImageCount(handle.get());
}

void TTiffGraphic::SingleLoadFromStream(TStream& stream, int32_t pageNumber)
{
    // A TIFF at the stream's start is read in place; one further in (or a page
    // that must be read from memory) from a copy of everything from the position on.
    const int64_t position = stream.GetPosition();
    if (position == 0) {
        try {
            ReadTiffPage(stream, pageNumber, RowsPerStrip);
            return;
        } catch (const NeedsMemoryCopy&) {
        }
    }
    TMemoryStream copy;
    CopyTail(stream, position, copy);
    ReadTiffPage(copy, pageNumber, RowsPerStrip);
}

void TTiffGraphic::CopyTail(TStream& stream, int64_t position, TMemoryStream& copy)
{
    const int64_t size = stream.GetSize();
    if (size > position) {
        stream.SetPosition(position);
        copy.SetSize(size - position);
        copy.SetPosition(0);
        copy.CopyFrom(stream, size - position);
    }
    copy.SetPosition(0);
}

void TTiffGraphic::ReadTiffPage(TStream& stream, int32_t pageNumber, int32_t& rowsPerStrip)
{
    const TiffHandle handle = Enclib::OpenTiff(stream, omRead);
    // libtiff stays on the last page it could reach when the number lies beyond
    // the chain, which would load the wrong page; a page that exists but lacks its
    // dimensions is left to the width read.
    if (pageNumber < 1)
        RaisePageNotFound(pageNumber);
    const auto index = static_cast<uint32_t>(pageNumber - 1);
    if (!Enclib::Call(::TIFFSetDirectory, handle.get(), index) &&
        Enclib::Call(::TIFFCurrentDirectory, handle.get()) != index)
        RaisePageNotFound(pageNumber);
    Enclib::ClearLibraryText(handle.get());
    try {
        ReadCurrentPage(handle.get(), dynamic_cast<TMemoryStream*>(&stream) != nullptr, rowsPerStrip);
    } catch (ETiffError& e) {
        Enclib::AddFailureContext(handle.get(), pageNumber, e.Failure());
        throw;
    } catch (EReviriduError& e) {
        Enclib::AddFailureContext(handle.get(), pageNumber, e.Failure());
        throw;
    }
}

void TTiffGraphic::RaisePageNotFound(int32_t pageNumber)
{
    RaiseTiffError("TIFFSetDirectory: Page = " + std::to_string(pageNumber));
}

namespace {

// Reads a colour map into a palette: a 16-bit map (any value of 256 or more) is
// scaled by 255/65535, an 8-bit map takes the low bytes.
void readTiffColorMap(TIFF* handle, TMaxLogPalette& palette)
{
    std::memset(&palette, 0, sizeof palette);
    uint16_t photometric = 0;
    uint16_t bitsPerSample = 0;
    Enclib::GetRequiredField(handle, TIFFTAG_PHOTOMETRIC, &photometric);
    Enclib::GetRequiredField(handle, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    if (photometric != PHOTOMETRIC_PALETTE)
        return;
    const uint16_t count = bitsPerSample < 16 ? static_cast<uint16_t>(1u << bitsPerSample) : 0;
    palette.palVersion = kPaletteVersion;
    palette.palNumEntries = std::min<uint16_t>(count, 256);
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    Enclib::GetRequiredField(handle, TIFFTAG_COLORMAP, &red, &green, &blue);
    bool sixteenBit = false;
    for (uint16_t i = 0; i < palette.palNumEntries; ++i)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256)
            sixteenBit = true;
    auto component = [sixteenBit](uint16_t v) {
        return static_cast<uint8_t>(sixteenBit ? static_cast<uint32_t>(v) * 255u / 65535u : v & 0xFFu);
    };
    for (uint16_t i = 0; i < palette.palNumEntries; ++i) {
        palette.palPalEntry[i].peRed = component(red[i]);
        palette.palPalEntry[i].peGreen = component(green[i]);
        palette.palPalEntry[i].peBlue = component(blue[i]);
        palette.palPalEntry[i].peFlags = 0;
    }
}

// What a page's directory says about the page, read in a fixed order so that a
// page lacking several tags always fails on the same one.
struct PageDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t bitsPerSample = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t xDpi = 0;
    uint16_t yDpi = 0;
    bool ccitt = false;
    bool tiled = false;
};

PageDescription readPageDescription(TIFF* handle)
{
    PageDescription page;
    Enclib::GetRequiredField(handle, TIFFTAG_IMAGEWIDTH, &page.width);
    Enclib::GetRequiredField(handle, TIFFTAG_IMAGELENGTH, &page.height);
    page.photometric = fieldOr<uint16_t>(handle, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    Enclib::GetRequiredField(handle, TIFFTAG_COMPRESSION, &page.compression);
    page.ccitt = isCcittCompression(page.compression);
    if (page.ccitt)
        page.bitsPerSample = fieldOr<uint16_t>(handle, TIFFTAG_BITSPERSAMPLE, 1);
    else
        Enclib::GetRequiredField(handle, TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
    page.planar = fieldOr<uint16_t>(handle, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const uint16_t resolutionUnit = fieldOr<uint16_t>(handle, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    page.xDpi = Enclib::ResolutionToDpi(handle, TIFFTAG_XRESOLUTION, resolutionUnit);
    page.yDpi = Enclib::ResolutionToDpi(handle, TIFFTAG_YRESOLUTION, resolutionUnit);
    page.tiled = Enclib::Call(::TIFFIsTiled, handle) != 0;
    return page;
}

// How the pixels of a page reach the page image: fax rows strip by strip, other
// rows strip by strip (copied, or per pixel for 3- and 4-byte colour), or
// libtiff's RGBA reader for everything that is not a row of the page's format.
enum class PixelPath { FaxStrips, Strips, Rgba };

struct PageLayout {
    TImageFormat format = ifTrueColor;
    TMaxLogPalette palette{};
    bool hasPalette = false;
    bool negate = false;
    PixelPath path = PixelPath::Strips;
    int64_t scanlineSize = 0;
    int64_t bytesPerPixel = 1;
    int64_t bitCount = 0;
    int64_t formatRowBytes = 0;  // bytes of a row of the format, without padding
};

// Refuses what no page format can hold, before anything of the graphic changes,
// and decides the format, the negation and the pixel path. A CCITT page that
// says min-is-black is taken as min-is-white.
PageLayout decideFormatAndPath(TIFF* handle, PageDescription& page)
{
    PageLayout layout;
    if (page.width == 0 || page.height == 0)
        RaiseTiffError("Invalid image size: " + std::to_string(page.width) + " x " + std::to_string(page.height),
                       FailureOfKind(FailureKind::NoPixels));
    layout.scanlineSize = Enclib::Call(::TIFFScanlineSize64, handle);
    if (layout.scanlineSize <= 0)
        RaiseTiffError("TIFFScanlineSize");
    const bool rgba = page.compression == COMPRESSION_JPEG || page.tiled || page.photometric == PHOTOMETRIC_SEPARATED ||
                      page.photometric == PHOTOMETRIC_YCBCR || page.bitsPerSample > 8 || page.planar > 1;
    layout.bytesPerPixel =
        static_cast<int64_t>(std::rint(static_cast<double>(layout.scanlineSize) / static_cast<double>(page.width)));
    if (layout.bytesPerPixel <= 0)
        layout.bytesPerPixel = 1;
    layout.bitCount = std::min<int64_t>(static_cast<int64_t>(page.bitsPerSample) * layout.bytesPerPixel, 24);
    // Subsampled YCbCr rows are shorter than width * 3 bytes; libtiff's RGBA
    // reader turns them into full colour.
    if (page.photometric == PHOTOMETRIC_YCBCR && page.bitsPerSample == 8)
        layout.bitCount = 24;
    if (layout.bitCount != 1 && layout.bitCount != 4 && layout.bitCount != 8 && layout.bitCount != 24)
        raiseBitCount(layout.bitCount);
    // A palette of 16-bit indices cannot be held by any page format.
    if (page.photometric == PHOTOMETRIC_PALETTE && page.bitsPerSample > 8)
        raiseBitCount(page.bitsPerSample);

    if (page.ccitt && page.photometric == PHOTOMETRIC_MINISBLACK)
        page.photometric = PHOTOMETRIC_MINISWHITE;

    if (page.photometric == PHOTOMETRIC_MINISBLACK || page.photometric == PHOTOMETRIC_MINISWHITE) {
        const bool minIsWhite = page.photometric == PHOTOMETRIC_MINISWHITE;
        if (page.bitsPerSample == 1) {
            SetBWPalette(layout.palette);
            layout.format = ifBlackWhite;
            layout.negate = minIsWhite;
        } else if (page.bitsPerSample == 4) {
            SetGray16Palette(layout.palette);
            layout.format = ifGray16;
            layout.negate = minIsWhite;
        } else if (page.bitsPerSample == 8) {
            SetGray256Palette(layout.palette);
            layout.format = ifGray256;
            layout.negate = minIsWhite && !rgba;
        }
        layout.hasPalette = layout.format != ifTrueColor;
    } else if (page.photometric == PHOTOMETRIC_PALETTE) {
        readTiffColorMap(handle, layout.palette);
        layout.format = page.bitsPerSample <= 4 ? ifColor16 : ifColor256;
        layout.hasPalette = true;
    }

    // Rows are copied as they are only when the page's decoded row is exactly a
    // row of the chosen format; 3- and 4-byte pixels are taken one by one only
    // from 8-bit samples into a true-colour page. Anything else (extra samples,
    // 1-bit palettes, tiled fax pages) goes through libtiff's RGBA reader rather
    // than being copied into a page of garbage.
    layout.formatRowBytes = (static_cast<int64_t>(page.width) * GetBitDepth(layout.format) + 7) / 8;
    if (page.ccitt && !page.tiled && page.planar == PLANARCONFIG_CONTIG)
        layout.path = PixelPath::FaxStrips;
    else if (rgba || page.ccitt)
        layout.path = PixelPath::Rgba;
    else if (layout.format == ifTrueColor)
        layout.path = (page.bitsPerSample == 8 && (layout.bytesPerPixel == 3 || layout.bytesPerPixel == 4))
                          ? PixelPath::Strips
                          : PixelPath::Rgba;
    else
        layout.path = layout.scanlineSize == layout.formatRowBytes ? PixelPath::Strips : PixelPath::Rgba;
    // libtiff's RGBA reader shows min-is-white as it should look already.
    if (layout.path == PixelPath::Rgba)
        layout.negate = false;
    return layout;
}

// Sets Compression to mirror the page's compression tag.
void mirrorCompression(TTiffGraphic& graphic, TIFF* handle, uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        graphic.SetCompression(tcNone);
        break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
        graphic.SetCompression(tcGroup3_1d);
        break;
    case COMPRESSION_CCITTFAX3: {
        uint32_t options = 0;
        Enclib::GetRequiredField(handle, TIFFTAG_GROUP3OPTIONS, &options);
        graphic.SetCompression((options & GROUP3OPT_2DENCODING) ? tcGroup3_2d : tcGroup3_1d);
        break;
    }
    case COMPRESSION_CCITTFAX4:
        graphic.SetCompression(tcGroup4);
        break;
    case COMPRESSION_JPEG:
        graphic.SetCompression(tcJPEG);
        break;
    case COMPRESSION_PACKBITS:
        graphic.SetCompression(tcPackbits);
        break;
    case COMPRESSION_DEFLATE:
        graphic.SetCompression(tcZLib);
        break;
    default: {
        char message[64];
        std::snprintf(message, sizeof message, "Unsupported compression tag, %d", compression);
        throw ETiffError(message, FailureOfKind(FailureKind::UnsupportedCompression, compression));
    }
    }
}

// Fax rows y .. end - 1 decoded one at a time, the first failing row failing the
// page. The handle's directory is read again first, so that decoding restarts
// at the beginning of the strip that holds row y. libtiff leaves the bits of a
// broken row that no run reached as the buffer held them, so the buffer starts
// out as the row before, as it would after decoding that row. Returns the rows
// about which libtiff reported anything while it decoded them: rows it had to
// fill in from damaged codes, each counted once.
uint32_t readFaxRows(TTiffGraphic& graphic, TIFF* handle, uint32_t y, uint32_t end, const PageLayout& layout)
{
    if (!Enclib::Call(::TIFFSetSubDirectory, handle, Enclib::Call(::TIFFCurrentDirOffset, handle)))
        raiseDecodeFailure(handle, "TIFFReadScanline");
    const auto copyBytes = static_cast<size_t>(std::min<int64_t>(layout.scanlineSize, graphic.GetBytesPerLine()));
    Buffer row = allocBuffer(static_cast<uint64_t>(layout.scanlineSize));
    if (y > 0)
        std::memcpy(row.get(), graphic.GetScanLine(static_cast<int32_t>(y - 1)), copyBytes);
    uint32_t damaged = 0;
    for (; y < end; ++y) {
        const uint64_t messages = Enclib::MessageCount(handle);
        if (Enclib::Call(::TIFFReadScanline, handle, row.get(), y, 0) < 0)
            raiseDecodeFailure(handle, "TIFFReadScanline");
        if (Enclib::MessageCount(handle) != messages)
            ++damaged;
        std::memcpy(graphic.GetScanLine(static_cast<int32_t>(y)), row.get(), copyBytes);
    }
    return damaged;
}

// Decodes the page a strip at a time, band rows per strip (the rows of the
// last strip may be fewer); any strip that cannot be decoded fails the page.
// A fax strip that cannot be decoded, or about which libtiff reports anything,
// is decoded again row by row: a broken row then fails the page with the rows
// before it kept, and a row that libtiff mends shows what row decoding gives.
// Returns the fax rows that libtiff mended (see readFaxRows).
uint32_t readStrips(TTiffGraphic& graphic, TIFF* handle, const PageDescription& page, const PageLayout& layout,
                uint32_t band)
{
    const bool fax = layout.path == PixelPath::FaxStrips;
    const int64_t stripSize = Enclib::Call(::TIFFStripSize64, handle);
    if (stripSize <= 0 || (fax && stripSize > kMaxStripBuffer)) {
        if (fax)
            return readFaxRows(graphic, handle, 0, page.height, layout);
        raiseDecodeFailure(handle, "TIFFStripSize");
    }
    const int64_t scanlineSize = layout.scanlineSize;
    const auto copyBytes = static_cast<size_t>(std::min<int64_t>(scanlineSize, graphic.GetBytesPerLine()));
    const bool perPixel = !fax && (layout.bytesPerPixel == 3 || layout.bytesPerPixel == 4);
    const uint32_t width = page.width;
    const uint32_t height = page.height;
    auto copyRows = [&](const uint8_t* from, uint32_t y, uint32_t rows) {
        for (uint32_t h = 0; h < rows; ++h) {
            const uint8_t* src = from + static_cast<size_t>(h) * static_cast<size_t>(scanlineSize);
            uint8_t* dst = graphic.GetScanLine(static_cast<int32_t>(y + h));
            if (perPixel) {
                // Red, green, blue samples into blue, green, red pixels; a fourth sample is skipped.
                const auto step = static_cast<size_t>(layout.bytesPerPixel);
                const size_t pixels = std::min<size_t>(width, static_cast<size_t>(scanlineSize) / step);
                for (size_t x = 0; x < pixels; ++x) {
                    const uint8_t* p = src + x * step;
                    dst[3 * x] = p[2];
                    dst[3 * x + 1] = p[1];
                    dst[3 * x + 2] = p[0];
                }
            } else {
                std::memcpy(dst, src, copyBytes);
            }
        }
    };
    if (stripSize > kMaxStripBuffer) {
        // libtiff decodes the rows of a strip in order, one call each.
        Buffer row = allocBuffer(static_cast<uint64_t>(scanlineSize));
        for (uint32_t y = 0; y < height; ++y) {
            if (Enclib::Call(::TIFFReadScanline, handle, row.get(), y, 0) < 0)
                raiseDecodeFailure(handle, "TIFFReadEncodedStrip");
            copyRows(row.get(), y, 1);
        }
        return 0;
    }
    Buffer strip = allocBuffer(static_cast<uint64_t>(stripSize));
    uint32_t damaged = 0;
    for (uint32_t y = 0; y < height;) {
        const uint32_t n = std::min(band, height - y);
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(n) * scanlineSize, stripSize);
        const uint64_t messages = Enclib::MessageCount(handle);
        const int64_t got = Enclib::Call(::TIFFReadEncodedStrip, handle, Enclib::Call(::TIFFComputeStrip, handle, y, 0),
                                         strip.get(), want);
        if (got == -1 && !fax)
            raiseDecodeFailure(handle, "TIFFReadEncodedStrip");
        if (fax && (got == -1 || Enclib::MessageCount(handle) != messages)) {
            damaged += readFaxRows(graphic, handle, y, y + n, layout);
            y += n;
            continue;
        }
        copyRows(strip.get(), y, static_cast<uint32_t>(std::min<int64_t>(n, want / scanlineSize)));
        y += n;
    }
    return damaged;
}

// Decodes the page through libtiff's RGBA reader, band by band; a page that the
// reader cannot decode fails.
void readRgba(TTiffGraphic& graphic, TIFF* handle, const PageDescription& page, const PageLayout& layout)
{
    const uint32_t width = page.width;
    const uint32_t height = page.height;
    RgbaBandReader reader(handle);
    if (!reader.Ok())
        raiseDecodeFailure(handle, "TIFFReadRGBAImage");
    uint64_t band = reader.NaturalBandHeight();
    if (band == 0) {
        band = height;
    } else {
        const uint64_t fit = kRgbaBandBytes / (static_cast<uint64_t>(width) * 4);
        if (fit > band)
            band = fit / band * band;
        band = std::min<uint64_t>(band, height);
    }
    const uint64_t rasterPixels = static_cast<uint64_t>(width) * band;
    if (rasterPixels > (uint64_t{1} << 31))
        raiseDecodeFailure(handle, "TIFFReadRGBAImage");
    std::vector<uint32_t> raster(static_cast<size_t>(rasterPixels));
    const bool trueColor = layout.format == ifTrueColor;
    for (uint32_t y = 0; y < height;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(band, height - y));
        if (!reader.ReadRows(y, n, raster.data()))
            raiseDecodeFailure(handle, "TIFFReadRGBAImage");
        for (uint32_t h = 0; h < n; ++h) {
            const uint32_t* src = raster.data() + static_cast<size_t>(h) * width;
            const auto row = static_cast<int32_t>(y + h);
            if (trueColor) {
                uint8_t* dst = graphic.GetScanLine(row);
                for (uint32_t x = 0; x < width; ++x) {
                    dst[3 * x] = static_cast<uint8_t>(TIFFGetB(src[x]));
                    dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
                    dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]));
                }
            } else {
                for (uint32_t x = 0; x < width; ++x)
                    graphic.SetRGB(static_cast<int32_t>(x), row,
                                   MakeRgb(static_cast<uint8_t>(TIFFGetR(src[x])),
                                           static_cast<uint8_t>(TIFFGetG(src[x])),
                                           static_cast<uint8_t>(TIFFGetB(src[x]))));
            }
        }
        y += n;
    }
}

}  // namespace

uint32_t TTiffGraphic::ReadCurrentPage(TIFF* handle, bool fromMemory, int32_t& rowsPerStrip, uint64_t maxPageBytes)
{
    PageDescription page = readPageDescription(handle);
    if (page.compression == COMPRESSION_LZW)
        RaiseLZWCompressionNotSupported();
    if (!fromMemory && Enclib::RequiresMappedStream(handle))
        throw NeedsMemoryCopy{};
    const PageLayout layout = decideFormatAndPath(handle, page);

    const uint64_t pageBytes = DecodedPageBytes(page.width, page.height, static_cast<uint64_t>(layout.bitCount));
    if (maxPageBytes > 0 && pageBytes > maxPageBytes)
        throw ETiffError("page too large: " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                         " pixels take " + std::to_string(pageBytes >> 20) + " MiB decoded, more than the " +
                         std::to_string(maxPageBytes >> 20) + " MiB a page may take");

    // The new page: from here on a failure leaves it in the graphic.
    NewImage(static_cast<int32_t>(std::min<uint32_t>(page.width, INT32_MAX)),
             static_cast<int32_t>(std::min<uint32_t>(page.height, INT32_MAX)), layout.format,
             layout.hasPalette ? &layout.palette : nullptr, page.xDpi, page.yDpi);
    mirrorCompression(*this, handle, page.compression);

    uint32_t stripRows = 0;
    const bool hasStripRows = Enclib::GetOptionalField(handle, TIFFTAG_ROWSPERSTRIP, &stripRows);
    rowsPerStrip = hasStripRows ? static_cast<int32_t>(stripRows) : kDefaultRowsPerStrip;

    // A fax page whose rows are not rows of the chosen format (one with several
    // samples, say) would be copied as garbage.
    if (layout.path == PixelPath::FaxStrips && layout.scanlineSize != layout.formatRowBytes)
        raiseBitCount(layout.bitCount);

    uint32_t damaged = 0;
    if (layout.path == PixelPath::Rgba) {
        readRgba(*this, handle, page, layout);
    } else {
        uint32_t band = hasStripRows && stripRows > 0 ? stripRows : page.height;
        band = std::max<uint32_t>(1, std::min<uint32_t>(band, page.height));
        damaged = readStrips(*this, handle, page, layout, band);
    }

    if (layout.negate)
        ComplementBytes(Bits, Bits, static_cast<size_t>(BytesPerLine) * page.height);
    return damaged;
}

// ---------------------------------------------------------------------------
// Writing

void TTiffGraphic::SaveToStream(TStream& stream)
{
    if (stream.GetPosition() != 0) {
        TMemoryStream buffer;
        WriteTiffPage(buffer, omWrite, RowsPerStrip);
        buffer.SetPosition(0);
        stream.CopyFrom(buffer, buffer.GetSize());
        return;
    }
    // libtiff's "w" does not refuse a stream that holds data: it would write its
    // header over the old bytes. A new TIFF goes only into an empty stream.
    if (stream.GetSize() != 0)
        RaiseTiffError("TIFFOpen");
    WriteTiffPage(stream, omWrite, RowsPerStrip);
}

void TTiffGraphic::AppendToStream(TStream& stream)
{
    const int64_t size = stream.GetSize();
    if (size == 0) {
        SaveToStream(stream);
        return;
    }
    // Fewer bytes than a header are no TIFF; libtiff would write a header over them.
    if (size < 8)
        RaiseTiffError("TIFFOpen");
    stream.SetPosition(0);
    WriteTiffPage(stream, omAppend, RowsPerStrip);
}

void TTiffGraphic::CheckWritable() const
{
    // A directory without strips would make the whole file unreadable.
    if (GetWidth() <= 0 || GetHeight() <= 0)
        throw EReviriduError("Cannot write an empty image");
}

void TTiffGraphic::WriteTiffPage(TStream& stream, TTiffOpenMode mode, int32_t rowsPerStrip)
{
    CheckWritable();
    const TiffHandle handle = Enclib::OpenTiff(stream, mode);
    WritePage(handle.get(), rowsPerStrip);
    // Writing the directory (and, when appending, linking it into the chain) is
    // done here rather than in TIFFClose, which could not report a failure: a
    // page that did not reach the stream must never count as written.
    if (Enclib::Call(::TIFFFlush, handle.get()) != 1)
        Enclib::RaiseWriteFailure(handle.get(), "TIFFWriteDirectory");
}

namespace {

// A black-and-white page a strip at a time, with the rows per strip the page's
// tags gave the library; under a CCITT coding every byte is complemented (black
// is 1 there). The page itself never changes.
void writeBilevelStrips(const TTiffGraphic& graphic, TIFF* handle, bool complement)
{
    const auto height = static_cast<uint32_t>(graphic.GetHeight());
    const int64_t scanlineSize = Enclib::Call(::TIFFScanlineSize64, handle);
    if (scanlineSize <= 0 || scanlineSize > graphic.GetBytesPerLine())
        RaiseTiffError("TIFFWriteScanLine");
    uint32_t rowsPerStrip = 0;
    Enclib::GetDefaultedField(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint32_t band = rowsPerStrip == 0 ? height : std::min(rowsPerStrip, height);
    const auto rowBytes = static_cast<size_t>(scanlineSize);
    if (static_cast<int64_t>(band) * scanlineSize > kMaxStripBuffer) {
        // A page held in one large strip is handed over a row at a time, so that it
        // costs its own memory once; libtiff codes the rows into the same strip.
        Buffer row = allocBuffer(rowBytes);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* from = graphic.GetScanLine(static_cast<int32_t>(y));
            if (complement)
                ComplementBytes(row.get(), from, rowBytes);
            else
                std::memcpy(row.get(), from, rowBytes);
            if (Enclib::Call(::TIFFWriteScanline, handle, row.get(), y, 0) == -1)
                Enclib::RaiseWriteFailure(handle, "TIFFWriteScanLine");
        }
        return;
    }
    Buffer strip = allocBuffer(static_cast<uint64_t>(band) * rowBytes);
    for (uint32_t y = 0; y < height;) {
        const uint32_t n = std::min(band, height - y);
        for (uint32_t h = 0; h < n; ++h) {
            const uint8_t* row = graphic.GetScanLine(static_cast<int32_t>(y + h));
            uint8_t* into = strip.get() + static_cast<size_t>(h) * rowBytes;
            if (complement)
                ComplementBytes(into, row, rowBytes);
            else
                std::memcpy(into, row, rowBytes);
        }
        const auto bytes = static_cast<int64_t>(n) * scanlineSize;
        if (Enclib::Call(::TIFFWriteEncodedStrip, handle, Enclib::Call(::TIFFComputeStrip, handle, y, 0), strip.get(),
                         bytes) < 0)
            Enclib::RaiseWriteFailure(handle, "TIFFWriteScanLine");
        y += n;
    }
}

// The tags of every page: compression (with Group 3's options), rows per strip,
// planar configuration, software, date and time, resolution and size.
void writeCommonTags(const TTiffGraphic& page, TIFF* handle, int32_t rowsPerStrip)
{
    const TTiffCompression compression = page.GetCompression();
    if (compression == tcGroup3_1d || compression == tcGroup3_2d) {
        Enclib::SetIntField(handle, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        Enclib::SetIntField(handle, TIFFTAG_GROUP3OPTIONS, compression == tcGroup3_2d ? GROUP3OPT_2DENCODING : 0);
    }
    if (compression == tcJPEG)
        rowsPerStrip = 8;
    if (rowsPerStrip > 0)
        Enclib::SetIntField(handle, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    Enclib::SetIntField(handle, TIFFTAG_COMPRESSION, compressionTag(compression));
    Enclib::SetIntField(handle, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Enclib::SetTextField(handle, TIFFTAG_SOFTWARE, "Reviridu Image Library");
    const TDateTime now = platform::Now();
    const std::string stamp = DateToDateStr(now, "yyyy:mm:dd") + " " + TimeToTimeStr(now, "hh:nn:ss");
    Enclib::SetTextField(handle, TIFFTAG_DATETIME, stamp.c_str());
    Enclib::SetIntField(handle, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    Enclib::SetFloatField(handle, TIFFTAG_XRESOLUTION,
                          static_cast<float>(static_cast<uint16_t>(page.GetXDotsPerInch())));
    Enclib::SetFloatField(handle, TIFFTAG_YRESOLUTION,
                          static_cast<float>(static_cast<uint16_t>(page.GetYDotsPerInch())));
    Enclib::SetIntField(handle, TIFFTAG_IMAGEWIDTH, page.GetWidth());
    Enclib::SetIntField(handle, TIFFTAG_IMAGELENGTH, page.GetHeight());
}

// How each image format is written: bits per sample, samples per pixel and the
// photometric interpretation (a black-and-white page complemented for a CCITT
// compression says min-is-white instead).
struct FormatTags {
    TImageFormat format;
    int bitsPerSample;
    int samplesPerPixel;
    int photometric;
};

constexpr FormatTags kFormatTags[] = {
    {ifBlackWhite, 1, 1, PHOTOMETRIC_MINISBLACK}, {ifGray16, 4, 1, PHOTOMETRIC_MINISBLACK},
    {ifGray256, 8, 1, PHOTOMETRIC_MINISBLACK},    {ifColor16, 4, 1, PHOTOMETRIC_PALETTE},
    {ifColor256, 8, 1, PHOTOMETRIC_PALETTE},      {ifTrueColor, 8, 3, PHOTOMETRIC_RGB},
};

// The format's row of kFormatTags; true colour for any other value.
const FormatTags& formatTags(TImageFormat format)
{
    for (const FormatTags& row : kFormatTags)
        if (row.format == format)
            return row;
    return kFormatTags[std::size(kFormatTags) - 1];
}

// The colour map of a paletted page: the palette's 8-bit components times 255,
// zero beyond its entries.
void writeColourMap(TTiffGraphic& page, TIFF* handle, int bitsPerSample)
{
    const size_t entries = size_t{1} << bitsPerSample;
    std::vector<uint16_t> red(entries, 0), green(entries, 0), blue(entries, 0);
    HPALETTE pal = page.GetPaletteHandle();
    const size_t used = pal ? std::min<size_t>(pal->palNumEntries, entries) : 0;
    for (size_t i = 0; i < used; ++i) {
        red[i] = static_cast<uint16_t>(pal->palPalEntry[i].peRed * 255);
        green[i] = static_cast<uint16_t>(pal->palPalEntry[i].peGreen * 255);
        blue[i] = static_cast<uint16_t>(pal->palPalEntry[i].peBlue * 255);
    }
    Enclib::SetColorMap(handle, red.data(), green.data(), blue.data());
}

// The rows of a page of 4 bits per pixel or more, one scan line at a time; a true
// colour row goes through a copy with red and blue swapped (TIFF stores red first).
void writeScanlines(const TTiffGraphic& page, TIFF* handle)
{
    const bool swap = page.GetImageFormat() == ifTrueColor;
    const int32_t bytesPerLine = page.GetBytesPerLine();
    std::vector<uint8_t> row;
    if (swap)
        row.resize(static_cast<size_t>(bytesPerLine));
    for (int32_t y = 0, height = page.GetHeight(); y < height; ++y) {
        uint8_t* data = page.GetScanLine(y);
        if (swap) {
            std::memcpy(row.data(), data, row.size());
            SwapRBOnScanLine(row.data(), bytesPerLine);
            data = row.data();
        }
        if (Enclib::Call(::TIFFWriteScanline, handle, data, static_cast<uint32_t>(y), 0) == -1)
            Enclib::RaiseWriteFailure(handle, "TIFFWriteScanLine");
    }
}

}  // namespace

void TTiffGraphic::WritePage(TIFF* handle, int32_t rowsPerStrip)
{
    writeCommonTags(*this, handle, rowsPerStrip);

    const FormatTags& tags = formatTags(ImageFormat);
    const bool complement = ImageFormat == ifBlackWhite && isCcittMember(Compression);
    Enclib::SetIntField(handle, TIFFTAG_BITSPERSAMPLE, tags.bitsPerSample);
    Enclib::SetIntField(handle, TIFFTAG_SAMPLESPERPIXEL, tags.samplesPerPixel);
    Enclib::SetIntField(handle, TIFFTAG_PHOTOMETRIC, complement ? PHOTOMETRIC_MINISWHITE : tags.photometric);
    if (tags.photometric == PHOTOMETRIC_PALETTE)
        writeColourMap(*this, handle, tags.bitsPerSample);

    if (ImageFormat == ifBlackWhite)
        return writeBilevelStrips(*this, handle, complement);
    writeScanlines(*this, handle);
}
