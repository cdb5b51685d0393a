// EnTifGr: TTiffGraphic, reading any page of a TIFF into a page image and writing pages as TIFF.
#include "tiff/EnTifGr.h"

#include "platform/Clock.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using Enclib::RgbaBandReader;
using Enclib::TiffCloser;

namespace {

using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

constexpr int32_t kTagImageWidth = 256;
constexpr int32_t kTagImageLength = 257;
constexpr int32_t kTagBitsPerSample = 258;
constexpr int32_t kTagCompression = 259;
constexpr int32_t kTagPhotometric = 262;
constexpr int32_t kTagSamplesPerPixel = 277;
constexpr int32_t kTagRowsPerStrip = 278;
constexpr int32_t kTagXResolution = 282;
constexpr int32_t kTagYResolution = 283;
constexpr int32_t kTagPlanarConfig = 284;
constexpr int32_t kTagGroup3Options = 292;
constexpr int32_t kTagResolutionUnit = 296;
constexpr int32_t kTagSoftware = 305;
constexpr int32_t kTagDateTime = 306;
constexpr int32_t kTagColorMap = 320;

// Raster bytes decoded per band on the RGBA path: large enough that tiles and
// strips are rarely decoded twice, small enough to keep one page in memory.
constexpr uint64_t kRgbaBandBytes = 4u << 20;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// A zero-filled buffer; calloc leaves untouched pages unmapped, so a strip
// buffer as large as a page costs only what is decoded into it.
Buffer allocBuffer(uint64_t size)
{
    void* p = size > 0 ? std::calloc(static_cast<size_t>(size), 1) : nullptr;
    if (!p) throw EReviriduError("Out of memory");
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

// A tag that may be missing: its value, or the fallback when the read raises.
template <typename T>
T fieldOr(TIFF* handle, int32_t tag, T fallback)
{
    T value{};
    try {
        Enclib::TIFFGetField(handle, tag, &value);
        return value;
    } catch (const ETiffError&) {
        return fallback;
    }
}

// Resolution tag to dots per inch: nearest integer (ties to even) of the value,
// times 2.54 for every unit but inch; the low 16 bits are kept.
uint16_t resolutionToDpi(TIFF* handle, int32_t tag, uint16_t unit)
{
    float value = 0;
    try {
        Enclib::TIFFGetField(handle, tag, &value);
    } catch (const ETiffError&) {
        return 0;
    }
    double dpi = unit == RESUNIT_INCH ? static_cast<double>(value) : static_cast<double>(value) * 2.54;
    dpi = std::rint(dpi);
    if (!std::isfinite(dpi) || std::fabs(dpi) > 9.0e15) return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(dpi));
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
    case tcPackbits: return COMPRESSION_PACKBITS;
    case tcGroup3_1d:
    case tcGroup3_2d: return COMPRESSION_CCITTFAX3;
    case tcGroup4: return COMPRESSION_CCITTFAX4;
    case tcZLib: return COMPRESSION_DEFLATE;
    case tcJPEG: return COMPRESSION_JPEG;
    case tcNone:
    default: return COMPRESSION_NONE;
    }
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
    case tcNone: return "None";
    case tcPackbits: return "Packbits";
    case tcGroup3_1d: return "CCITT Group 3, 1D";
    case tcGroup3_2d: return "CCITT Group 3, 2D";
    case tcGroup4: return "CCITT Group 4";
    case tcZLib: return "ZLib";
    case tcJPEG: return "JPEG";
    }
    return "";
}

namespace {
int startupCount = 0;
}  // namespace

void EnTifGrStartup()
{
    if (startupCount++ > 0) return;
    RegisterDibGraphic("TIF", "TIFF file", DibGraphicClassOf<TTiffGraphic>());
    RegisterDibGraphic("TIFF", "TIFF file", DibGraphicClassOf<TTiffGraphic>());
}

void EnTifGrShutdown() {}

TTiffGraphic::TTiffGraphic() = default;
TTiffGraphic::~TTiffGraphic() = default;

void TTiffGraphic::Assign(const TDibGraphic* source)
{
    TDibGraphic::Assign(source);
    if (const auto* tiff = dynamic_cast<const TTiffGraphic*>(source)) RowsPerStrip = tiff->RowsPerStrip;
}

void TTiffGraphic::NewImage(int32_t width, int32_t height, TImageFormat format,
                            const TMaxLogPalette* palette, uint16_t xDotsPerInch, uint16_t yDotsPerInch)
{
    TDibGraphic::NewImage(width, height, format, palette, xDotsPerInch, yDotsPerInch);
    SetCompression(format == ifBlackWhite ? tcGroup4 : tcPackbits);
}

void TTiffGraphic::SetCompression(TTiffCompression value)
{
    const auto& mask = allowedFormatsMask();
    const bool allowed = value < mask.size() && ImageFormat <= ifTrueColor && (mask[value] >> ImageFormat) & 1u;
    if (!allowed)
        throw EReviriduError(formatMessage("%s compression not supported with %s images",
                                           TiffCompressionStr(value), ImageFormatStr(ImageFormat)));
    Compression = value;
}

void TTiffGraphic::SetRowsPerStrip(int32_t value) { RowsPerStrip = BoundInteger(value, 1, 4096); }

// ---------------------------------------------------------------------------
// Reading

int32_t TTiffGraphic::GetImageCount(TStream& stream)
{
    TiffPtr handle(Enclib::TIFFOpen(stream, omRead));
    if (!handle) RaiseTiffError("TIFFOpen");
    return Enclib::TiffImageCount(handle.get());
}

namespace {
// Raised by the reader, before it changes anything, for a page that must be read
// from memory; the load then starts again on a memory copy of the stream.
struct NeedsMemoryCopy {};
}  // namespace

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
    const int64_t size = stream.GetSize();
    if (size > position) {
        stream.SetPosition(position);
        copy.SetSize(size - position);
        copy.SetPosition(0);
        copy.CopyFrom(stream, size - position);
    }
    copy.SetPosition(0);
    ReadTiffPage(copy, pageNumber, RowsPerStrip);
}

namespace {

// Reads a colour map into a palette: a 16-bit map (any value of 256 or more) is
// scaled by 255/65535, an 8-bit map takes the low bytes.
void readTiffColorMap(TIFF* handle, TMaxLogPalette& palette)
{
    std::memset(&palette, 0, sizeof palette);
    uint16_t photometric = 0;
    uint16_t bitsPerSample = 0;
    Enclib::TIFFGetField(handle, kTagPhotometric, &photometric);
    Enclib::TIFFGetField(handle, kTagBitsPerSample, &bitsPerSample);
    if (photometric != PHOTOMETRIC_PALETTE) return;
    const uint16_t count = bitsPerSample < 16 ? static_cast<uint16_t>(1u << bitsPerSample) : 0;
    palette.palVersion = kPaletteVersion;
    palette.palNumEntries = std::min<uint16_t>(count, 256);
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    Enclib::TIFFGetField3(handle, kTagColorMap, &red, &green, &blue);
    bool sixteenBit = false;
    for (uint16_t i = 0; i < palette.palNumEntries; ++i)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) sixteenBit = true;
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

}  // namespace

void TTiffGraphic::ReadTiffPage(TStream& stream, int32_t pageNumber, int32_t& rowsPerStrip)
{
    TiffPtr owner(Enclib::TIFFOpen(stream, omRead));
    if (!owner) RaiseTiffError("TIFFOpen");
    TIFF* handle = owner.get();

    // Select the page. libtiff stays on the last page it could reach when the
    // number lies beyond the chain, which would load the wrong page; a page that
    // exists but lacks its dimensions is left to the width read below.
    if (pageNumber < 1) RaiseTiffError("TIFFSetDirectory: Page = " + std::to_string(pageNumber));
    const uint32_t index = static_cast<uint32_t>(pageNumber - 1);
    if (!Enclib::TIFFSetDirectory(handle, index) && Enclib::TIFFCurrentDirectory(handle) != index)
        RaiseTiffError("TIFFSetDirectory: Page = " + std::to_string(pageNumber));

    uint32_t width = 0;
    uint32_t height = 0;
    Enclib::TIFFGetField(handle, kTagImageWidth, &width);
    Enclib::TIFFGetField(handle, kTagImageLength, &height);
    uint16_t photometric = fieldOr<uint16_t>(handle, kTagPhotometric, PHOTOMETRIC_MINISWHITE);
    uint16_t compression = 0;
    Enclib::TIFFGetField(handle, kTagCompression, &compression);
    const bool ccitt = isCcittCompression(compression);
    uint16_t bitsPerSample = 1;
    if (ccitt)
        bitsPerSample = fieldOr<uint16_t>(handle, kTagBitsPerSample, 1);
    else
        Enclib::TIFFGetField(handle, kTagBitsPerSample, &bitsPerSample);
    const uint16_t planar = fieldOr<uint16_t>(handle, kTagPlanarConfig, PLANARCONFIG_CONTIG);
    const uint16_t resolutionUnit = fieldOr<uint16_t>(handle, kTagResolutionUnit, RESUNIT_INCH);

    const uint16_t xDpi = resolutionToDpi(handle, kTagXResolution, resolutionUnit);
    const uint16_t yDpi = resolutionToDpi(handle, kTagYResolution, resolutionUnit);

    // Rejections, before anything of the graphic changes.
    if (compression == COMPRESSION_LZW) RaiseLZWCompressionNotSupported();
    if (Enclib::RequiresMappedStream(handle) && dynamic_cast<TMemoryStream*>(&stream) == nullptr)
        throw NeedsMemoryCopy{};
    if (width == 0 || height == 0)
        RaiseTiffError("Invalid image size: " + std::to_string(width) + " x " + std::to_string(height));
    const int64_t scanlineSize = Enclib::TIFFScanlineSize(handle);
    if (scanlineSize <= 0) RaiseTiffError("TIFFScanlineSize");
    const bool tiled = Enclib::TIFFIsTiled(handle) != 0;
    bool rgba = compression == COMPRESSION_JPEG || tiled || photometric == PHOTOMETRIC_SEPARATED ||
                photometric == PHOTOMETRIC_YCBCR || bitsPerSample > 8 || planar > 1;
    int64_t bytesPerPixel = static_cast<int64_t>(
        std::rint(static_cast<double>(scanlineSize) / static_cast<double>(width)));
    if (bytesPerPixel <= 0) bytesPerPixel = 1;
    int64_t bitCount = std::min<int64_t>(static_cast<int64_t>(bitsPerSample) * bytesPerPixel, 24);
    // Subsampled YCbCr rows are shorter than width * 3 bytes; libtiff's RGBA
    // reader turns them into full colour.
    if (photometric == PHOTOMETRIC_YCBCR && bitsPerSample == 8) bitCount = 24;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        RaiseTiffError("Unsupported bit count: " + std::to_string(bitCount));
    // A palette of 16-bit indices cannot be held by any page format.
    if (photometric == PHOTOMETRIC_PALETTE && bitsPerSample > 8)
        RaiseTiffError("Unsupported bit count: " + std::to_string(bitsPerSample));

    if (ccitt && photometric == PHOTOMETRIC_MINISBLACK) photometric = PHOTOMETRIC_MINISWHITE;

    // Format decision.
    TImageFormat format = ifTrueColor;
    bool negate = false;
    TMaxLogPalette palette{};
    const TMaxLogPalette* paletteArg = nullptr;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        const bool minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        if (bitsPerSample == 1) {
            SetBWPalette(palette);
            format = ifBlackWhite;
            negate = minIsWhite;
        } else if (bitsPerSample == 4) {
            SetGray16Palette(palette);
            format = ifGray16;
            negate = minIsWhite;
        } else if (bitsPerSample == 8) {
            SetGray256Palette(palette);
            format = ifGray256;
            negate = minIsWhite && !rgba;
        }
        if (format != ifTrueColor) paletteArg = &palette;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        readTiffColorMap(handle, palette);
        format = bitsPerSample <= 4 ? ifColor16 : ifColor256;
        paletteArg = &palette;
    }

    // Choose the pixel path. Rows are copied as they are only when the page's
    // decoded row is exactly a row of the chosen format; 3- and 4-byte pixels are
    // taken one by one only from 8-bit samples into a true-colour page. Anything
    // else (extra samples, 1-bit palettes, tiled fax pages) goes through libtiff's
    // RGBA reader rather than being copied into a page of garbage.
    enum class Path { Scanlines, Strips, Rgba };
    Path path = Path::Strips;
    const int64_t formatRowBytes = (static_cast<int64_t>(width) * GetBitDepth(format) + 7) / 8;
    if (ccitt && !tiled && planar == PLANARCONFIG_CONTIG)
        path = Path::Scanlines;
    else if (rgba || ccitt)
        path = Path::Rgba;
    else if (format == ifTrueColor)
        path = (bitsPerSample == 8 && (bytesPerPixel == 3 || bytesPerPixel == 4)) ? Path::Strips : Path::Rgba;
    else
        path = scanlineSize == formatRowBytes ? Path::Strips : Path::Rgba;
    // libtiff's RGBA reader shows min-is-white as it should look already.
    if (path == Path::Rgba) negate = false;

    // The new page: from here on a failure leaves it in the graphic.
    NewImage(static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX)),
             static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX)), format, paletteArg, xDpi, yDpi);

    switch (compression) {
    case COMPRESSION_NONE: SetCompression(tcNone); break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW: SetCompression(tcGroup3_1d); break;
    case COMPRESSION_CCITTFAX3: {
        uint32_t options = 0;
        Enclib::TIFFGetField(handle, kTagGroup3Options, &options);
        SetCompression((options & GROUP3OPT_2DENCODING) ? tcGroup3_2d : tcGroup3_1d);
        break;
    }
    case COMPRESSION_CCITTFAX4: SetCompression(tcGroup4); break;
    case COMPRESSION_JPEG: SetCompression(tcJPEG); break;
    case COMPRESSION_PACKBITS: SetCompression(tcPackbits); break;
    case COMPRESSION_DEFLATE: SetCompression(tcZLib); break;
    default: {
        char message[64];
        std::snprintf(message, sizeof message, "Unsupported compression tag, %d", compression);
        throw ETiffError(message);
    }
    }

    uint32_t stripRows = 0;
    bool hasStripRows = true;
    try {
        Enclib::TIFFGetField(handle, kTagRowsPerStrip, &stripRows);
        rowsPerStrip = static_cast<int32_t>(stripRows);
    } catch (const ETiffError&) {
        hasStripRows = false;
        rowsPerStrip = 16;
    }

    // A fax page whose rows are not rows of the chosen format (one with several
    // samples, say) would be copied as garbage.
    if (path == Path::Scanlines && scanlineSize != formatRowBytes)
        RaiseTiffError("Unsupported bit count: " + std::to_string(bitCount));

    const int32_t bytesPerLine = BytesPerLine;
    const auto copyBytes = static_cast<size_t>(std::min<int64_t>(scanlineSize, bytesPerLine));

    if (path == Path::Scanlines) {
        Buffer row = allocBuffer(static_cast<uint64_t>(scanlineSize));
        for (uint32_t y = 0; y < height; ++y) {
            if (Enclib::TIFFReadScanline(handle, row.get(), y) < 0) RaiseTiffError("TIFFReadScanline");
            std::memcpy(GetScanLine(static_cast<int32_t>(y)), row.get(), copyBytes);
        }
    } else if (path == Path::Strips) {
        const int64_t stripSize = Enclib::TIFFStripSize(handle);
        if (stripSize <= 0) RaiseTiffError("TIFFStripSize");
        uint32_t band = hasStripRows && stripRows > 0 ? stripRows : height;
        band = std::max<uint32_t>(1, std::min<uint32_t>(band, height));
        Buffer strip = allocBuffer(static_cast<uint64_t>(stripSize));
        const bool perPixel = bytesPerPixel == 3 || bytesPerPixel == 4;
        for (uint32_t y = 0; y < height;) {
            const uint32_t n = std::min(band, height - y);
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(n) * scanlineSize, stripSize);
            if (Enclib::TIFFReadEncodedStrip(handle, Enclib::TIFFComputeStrip(handle, y, 0), strip.get(), want) == -1)
                RaiseTiffError("TIFFReadEncodedStrip");
            const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(n, want / scanlineSize));
            for (uint32_t h = 0; h < rows; ++h) {
                const uint8_t* src = strip.get() + static_cast<size_t>(h) * static_cast<size_t>(scanlineSize);
                uint8_t* dst = GetScanLine(static_cast<int32_t>(y + h));
                if (perPixel) {
                    // Red, green, blue samples into blue, green, red pixels; a fourth sample is skipped.
                    const auto step = static_cast<size_t>(bytesPerPixel);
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
            y += n;
        }
    } else {
        RgbaBandReader reader(handle);
        if (!reader.Ok()) RaiseTiffError("TIFFReadRGBAImage");
        uint64_t band = reader.NaturalBandHeight();
        if (band == 0) {
            band = height;
        } else {
            const uint64_t fit = kRgbaBandBytes / (static_cast<uint64_t>(width) * 4);
            if (fit > band) band = fit / band * band;
            band = std::min<uint64_t>(band, height);
        }
        const uint64_t rasterPixels = static_cast<uint64_t>(width) * band;
        if (rasterPixels > (uint64_t{1} << 31)) RaiseTiffError("TIFFReadRGBAImage");
        std::vector<uint32_t> raster(static_cast<size_t>(rasterPixels));
        const bool trueColor = format == ifTrueColor;
        for (uint32_t y = 0; y < height;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(band, height - y));
            if (!reader.ReadRows(y, n, raster.data())) RaiseTiffError("TIFFReadRGBAImage");
            for (uint32_t h = 0; h < n; ++h) {
                const uint32_t* src = raster.data() + static_cast<size_t>(h) * width;
                const auto row = static_cast<int32_t>(y + h);
                if (trueColor) {
                    uint8_t* dst = GetScanLine(row);
                    for (uint32_t x = 0; x < width; ++x) {
                        dst[3 * x] = static_cast<uint8_t>(TIFFGetB(src[x]));
                        dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
                        dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(src[x]));
                    }
                } else {
                    for (uint32_t x = 0; x < width; ++x)
                        SetRGB(static_cast<int32_t>(x), row,
                               MakeRgb(static_cast<uint8_t>(TIFFGetR(src[x])), static_cast<uint8_t>(TIFFGetG(src[x])),
                                       static_cast<uint8_t>(TIFFGetB(src[x]))));
                }
            }
            y += n;
        }
    }

    if (negate) {
        const size_t total = static_cast<size_t>(bytesPerLine) * height;
        uint8_t* bits = Bits;
        for (size_t i = 0; i < total; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
    }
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
    if (stream.GetSize() != 0) RaiseTiffError("TIFFOpen");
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
    if (size < 8) RaiseTiffError("TIFFOpen");
    stream.SetPosition(0);
    WriteTiffPage(stream, omAppend, RowsPerStrip);
}

void TTiffGraphic::WriteTiffPage(TStream& stream, TTiffOpenMode mode, int32_t rowsPerStrip)
{
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    // A directory without strips would make the whole file unreadable.
    if (width <= 0 || height <= 0) throw EReviriduError("Cannot write an empty image");

    TiffPtr owner(Enclib::TIFFOpen(stream, mode));
    if (!owner) RaiseTiffError("TIFFOpen");
    TIFF* handle = owner.get();

    if (Compression == tcGroup3_1d || Compression == tcGroup3_2d) {
        Enclib::TIFFSetIntField(handle, kTagCompression, COMPRESSION_CCITTFAX3);
        Enclib::TIFFSetIntField(handle, kTagGroup3Options, Compression == tcGroup3_2d ? GROUP3OPT_2DENCODING : 0);
    }
    if (Compression == tcJPEG) rowsPerStrip = 8;
    if (rowsPerStrip > 0) Enclib::TIFFSetIntField(handle, kTagRowsPerStrip, rowsPerStrip);
    Enclib::TIFFSetIntField(handle, kTagCompression, compressionTag(Compression));
    Enclib::TIFFSetIntField(handle, kTagPlanarConfig, PLANARCONFIG_CONTIG);
    Enclib::TIFFSetPCharField(handle, kTagSoftware, "Reviridu Image Library");
    const TDateTime now = platform::Now();
    const std::string stamp = DateToDateStr(now, "yyyy:mm:dd") + " " + TimeToTimeStr(now, "hh:nn:ss");
    Enclib::TIFFSetPCharField(handle, kTagDateTime, stamp.c_str());
    Enclib::TIFFSetIntField(handle, kTagResolutionUnit, RESUNIT_INCH);
    Enclib::TIFFSetFloatField(handle, kTagXResolution, static_cast<float>(static_cast<uint16_t>(GetXDotsPerInch())));
    Enclib::TIFFSetFloatField(handle, kTagYResolution, static_cast<float>(static_cast<uint16_t>(GetYDotsPerInch())));
    Enclib::TIFFSetIntField(handle, kTagImageWidth, width);
    Enclib::TIFFSetIntField(handle, kTagImageLength, height);

    const bool complement = ImageFormat == ifBlackWhite && isCcittMember(Compression);
    const bool swap = ImageFormat == ifTrueColor;
    switch (ImageFormat) {
    case ifBlackWhite:
        Enclib::TIFFSetIntField(handle, kTagBitsPerSample, 1);
        Enclib::TIFFSetIntField(handle, kTagSamplesPerPixel, 1);
        Enclib::TIFFSetIntField(handle, kTagPhotometric, complement ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        break;
    case ifGray16:
    case ifGray256:
        Enclib::TIFFSetIntField(handle, kTagBitsPerSample, ImageFormat == ifGray16 ? 4 : 8);
        Enclib::TIFFSetIntField(handle, kTagSamplesPerPixel, 1);
        Enclib::TIFFSetIntField(handle, kTagPhotometric, PHOTOMETRIC_MINISBLACK);
        break;
    case ifColor16:
    case ifColor256: {
        const int bits = ImageFormat == ifColor16 ? 4 : 8;
        Enclib::TIFFSetIntField(handle, kTagBitsPerSample, bits);
        Enclib::TIFFSetIntField(handle, kTagSamplesPerPixel, 1);
        Enclib::TIFFSetIntField(handle, kTagPhotometric, PHOTOMETRIC_PALETTE);
        // Colour map: the palette's 8-bit components times 255, zero beyond its entries.
        const size_t entries = size_t{1} << bits;
        std::vector<uint16_t> red(entries, 0), green(entries, 0), blue(entries, 0);
        HPALETTE pal = GetPaletteHandle();
        const size_t used = pal ? std::min<size_t>(pal->palNumEntries, entries) : 0;
        for (size_t i = 0; i < used; ++i) {
            red[i] = static_cast<uint16_t>(pal->palPalEntry[i].peRed * 255);
            green[i] = static_cast<uint16_t>(pal->palPalEntry[i].peGreen * 255);
            blue[i] = static_cast<uint16_t>(pal->palPalEntry[i].peBlue * 255);
        }
        Enclib::TIFFSetColorMap(handle, red.data(), green.data(), blue.data());
        break;
    }
    case ifTrueColor:
    default:
        Enclib::TIFFSetIntField(handle, kTagBitsPerSample, 8);
        Enclib::TIFFSetIntField(handle, kTagSamplesPerPixel, 3);
        Enclib::TIFFSetIntField(handle, kTagPhotometric, PHOTOMETRIC_RGB);
        break;
    }

    std::vector<uint8_t> row;
    if (complement || swap) row.resize(static_cast<size_t>(BytesPerLine));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = GetScanLine(y);
        uint8_t* data = line;
        if (complement) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(~line[i]);
            data = row.data();
        } else if (swap) {
            std::memcpy(row.data(), line, row.size());
            SwapRBOnScanLine(row.data(), BytesPerLine);
            data = row.data();
        }
        if (Enclib::TIFFWriteScanline(handle, data, static_cast<uint32_t>(y)) == -1) RaiseTiffError("TIFFWriteScanLine");
    }
    // Writing the directory (and, when appending, linking it into the chain) is
    // done here rather than in TIFFClose, which could not report a failure: a
    // page that did not reach the stream must never count as written.
    if (Enclib::TIFFFlush(handle) != 1) RaiseTiffError("TIFFWriteDirectory");
    owner.reset();
}
