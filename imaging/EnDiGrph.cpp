// EnDiGrph: colours, default palettes, pixel routines, nearest-colour search, the page image core and the image class registry.
#include "imaging/EnDiGrph.h"

#include "platform/Text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

static_assert(std::endian::native == std::endian::little, "TRgb and the pixel layouts assume a little-endian host");

// ---------------------------------------------------------------------------
// Colours and palettes

const TMaxLogPalette* pBlackWhitePalette = nullptr;
const TMaxLogPalette* pGray16Palette = nullptr;
const TMaxLogPalette* pGray256Palette = nullptr;
const TMaxLogPalette* pColor16Palette = nullptr;
const TMaxLogPalette* pColor256Palette = nullptr;

namespace {

struct Rgb3 {
    uint8_t r, g, b;
};

constexpr Rgb3 kStandard16[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

constexpr uint8_t kGreyRamp[16] = {0, 20, 32, 44, 56, 69, 81, 97, 113, 130, 146, 162, 182, 203, 227, 255};

// One hue wheel as level numbers 0 (lo) .. 4 (hi) for red, green and blue.
constexpr uint8_t kWheel[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

// The levels lo, m1, m2, m3, hi of the nine wheels, from entry 32 on.
constexpr uint8_t kWheelLevels[9][5] = {
    {0, 65, 125, 190, 255}, {125, 158, 190, 223, 255}, {182, 199, 219, 235, 255},
    {0, 28, 56, 85, 113},   {56, 69, 85, 97, 113},     {81, 89, 97, 105, 113},
    {0, 16, 32, 48, 65},    {32, 40, 48, 56, 65},      {44, 48, 52, 60, 65},
};

void setEntry(TMaxLogPalette& palette, int index, uint8_t r, uint8_t g, uint8_t b)
{
    palette.palPalEntry[index] = TPaletteEntry{r, g, b, 0};
}

void setHeader(TMaxLogPalette& palette, uint16_t count)
{
    palette.palVersion = kPaletteVersion;
    palette.palNumEntries = count;
}

int g_startupCount = 0;

// One row of the image class registry: the upper-cased extension and its class.
struct RegistryEntry {
    std::string key;
    const TDibGraphicClass* graphicClass;
};
// Made by the first registration or the unit's start-up, freed at its shutdown.
std::unique_ptr<std::vector<RegistryEntry>> g_registry;

void makeRegistry()
{
    if (!g_registry)
        g_registry = std::make_unique<std::vector<RegistryEntry>>();
}

// The one installed service of each kind the GUI layer supplies (every kind is a
// type of its own); empty until installed.
template <class Service>
Service& installed()
{
    static Service service;
    return service;
}

DisplayDpiProvider& displayDpiProvider()
{
    return installed<DisplayDpiProvider>();
}

AnimationTimerFactory& animationTimerFactory()
{
    return installed<AnimationTimerFactory>();
}

ProcessMessagesHandler& processMessagesHandler()
{
    return installed<ProcessMessagesHandler>();
}

BitmapFileLoader& bitmapFileLoader()
{
    return installed<BitmapFileLoader>();
}

}  // namespace

TRgb MakeRgb(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<TRgb>(blue) | (static_cast<TRgb>(green) << 8) | (static_cast<TRgb>(red) << 16);
}

uint16_t GetBitDepth(TImageFormat format)
{
    switch (format) {
    case ifBlackWhite:
        return 1;
    case ifGray16:
    case ifColor16:
        return 4;
    case ifGray256:
    case ifColor256:
        return 8;
    case ifTrueColor:
        return 24;
    }
    throw EReviriduError("Internal error: Invalid image format");
}

std::string ImageFormatStr(TImageFormat format)
{
    switch (format) {
    case ifBlackWhite:
        return "Black and white";
    case ifGray16:
        return "16 shades of gray";
    case ifGray256:
        return "256 shades of gray";
    case ifColor16:
        return "16 color";
    case ifColor256:
        return "256 color";
    case ifTrueColor:
        return "True color";
    }
    return std::string();
}

TMaxLogPalette PaletteFromColourTable(const uint8_t* table, size_t count)
{
    TMaxLogPalette palette{};
    setHeader(palette, static_cast<uint16_t>(std::min<size_t>(count, 256)));
    for (int i = 0; i < palette.palNumEntries; ++i, table += 4)
        setEntry(palette, i, table[2], table[1], table[0]);
    return palette;
}

void SetBWPalette(TMaxLogPalette& palette)
{
    setHeader(palette, 2);
    setEntry(palette, 0, 0, 0, 0);
    setEntry(palette, 1, 255, 255, 255);
}

void SetGray16Palette(TMaxLogPalette& palette)
{
    setHeader(palette, 16);
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<uint8_t>(17 * i);
        setEntry(palette, i, v, v, v);
    }
}

void SetGray256Palette(TMaxLogPalette& palette)
{
    setHeader(palette, 256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        setEntry(palette, i, v, v, v);
    }
}

void SetColor16Palette(TMaxLogPalette& palette)
{
    setHeader(palette, 16);
    for (int i = 0; i < 16; ++i)
        setEntry(palette, i, kStandard16[i].r, kStandard16[i].g, kStandard16[i].b);
}

void SetColor256Palette(TMaxLogPalette& palette)
{
    setHeader(palette, 256);
    int index = 0;
    for (const Rgb3& c : kStandard16)
        setEntry(palette, index++, c.r, c.g, c.b);
    for (uint8_t v : kGreyRamp)
        setEntry(palette, index++, v, v, v);
    for (const auto& levels : kWheelLevels)
        for (const auto& step : kWheel)
            setEntry(palette, index++, levels[step[0]], levels[step[1]], levels[step[2]]);
    while (index < 256)
        setEntry(palette, index++, 0, 0, 0);
}

void EnDiGrphStartup()
{
    if (g_startupCount++ > 0)
        return;
    auto make = [](void (*fill)(TMaxLogPalette&)) {
        auto* palette = new TMaxLogPalette{};
        fill(*palette);
        return palette;
    };
    pBlackWhitePalette = make(SetBWPalette);
    pGray16Palette = make(SetGray16Palette);
    pGray256Palette = make(SetGray256Palette);
    pColor16Palette = make(SetColor16Palette);
    pColor256Palette = make(SetColor256Palette);
    makeRegistry();
    // There is no picture container to register TDibGraphic with as the class for
    // clipboard bitmaps: the Qt adapter exchanges images with the clipboard itself.
}

void EnDiGrphShutdown()
{
    if (g_startupCount == 0 || --g_startupCount > 0)
        return;
    // Nothing to withdraw from a picture container (there is none); then the
    // registry goes before the palettes.
    g_registry.reset();
    for (const TMaxLogPalette** palette :
         {&pBlackWhitePalette, &pGray16Palette, &pGray256Palette, &pColor16Palette, &pColor256Palette}) {
        delete *palette;
        *palette = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Pixel routines

int32_t GetPixelBc1(const uint8_t* line, int32_t x)
{
    return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

int32_t GetPixelBc4(const uint8_t* line, int32_t x)
{
    const uint8_t byte = line[x >> 1];
    return (x & 1) ? (byte & 0x0F) : (byte >> 4);
}

int32_t GetPixelBc8(const uint8_t* line, int32_t x)
{
    return line[x];
}

int32_t GetPixelBc24(const uint8_t* line, int32_t x)
{
    const uint8_t* p = line + 3 * static_cast<ptrdiff_t>(x);
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

void SetPixelBc1(uint8_t* line, int32_t x, int32_t value)
{
    const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if (value <= 0)
        line[x >> 3] &= static_cast<uint8_t>(~mask);
    else
        line[x >> 3] |= mask;
}

void SetPixelBc4(uint8_t* line, int32_t x, int32_t value)
{
    // A value above 15 is cut to its nibble so it never spills into the neighbour pixel.
    const auto nibble = static_cast<uint8_t>(value & 0x0F);
    uint8_t& byte = line[x >> 1];
    if (x & 1)
        byte = static_cast<uint8_t>((byte & 0xF0) | nibble);
    else
        byte = static_cast<uint8_t>((byte & 0x0F) | (nibble << 4));
}

void SetPixelBc8(uint8_t* line, int32_t x, int32_t value)
{
    line[x] = static_cast<uint8_t>(value);
}

void SetPixelBc24(uint8_t* line, int32_t x, int32_t value)
{
    uint8_t* p = line + 3 * static_cast<ptrdiff_t>(x);
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

const std::array<TGetPixelProc, 6> CGetPixelArray = {
    GetPixelBc1, GetPixelBc4, GetPixelBc8, GetPixelBc4, GetPixelBc8, GetPixelBc24,
};
const std::array<TSetPixelProc, 6> CSetPixelArray = {
    SetPixelBc1, SetPixelBc4, SetPixelBc8, SetPixelBc4, SetPixelBc8, SetPixelBc24,
};

void SwapRBOnScanLine(uint8_t* line, int32_t byteCount)
{
    for (int32_t groups = byteCount / 3; groups > 0; --groups, line += 3) {
        const uint8_t first = line[0];
        line[0] = line[2];
        line[2] = first;
    }
}

TRgbToPaletteConverter::TRgbToPaletteConverter(const TMaxLogPalette& palette) : m_palette(palette)
{
    m_cache.fill(Slot{0, -1});
}

int16_t TRgbToPaletteConverter::GetIndex(TRgb colour)
{
    Slot& slot = m_cache[colour % kSlots];
    if (slot.index >= 0 && slot.colour == colour)
        return slot.index;

    const int red = (colour >> 16) & 0xFF;
    const int green = (colour >> 8) & 0xFF;
    const int blue = colour & 0xFF;
    // The record holds 256 entries; a larger count would read past it.
    const int count = m_palette.palNumEntries < 256 ? m_palette.palNumEntries : 256;
    int32_t best = 2147483647;
    int16_t answer = 0;
    for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = m_palette.palPalEntry[i];
        const int dr = red - e.peRed;
        const int dg = green - e.peGreen;
        const int db = blue - e.peBlue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            answer = static_cast<int16_t>(i);
            best = d;
            if (d == 0)
                break;
        }
    }
    slot.colour = colour;
    slot.index = answer;
    return answer;
}

// ---------------------------------------------------------------------------
// The page image

void SetDisplayDpiProvider(DisplayDpiProvider provider)
{
    displayDpiProvider() = std::move(provider);
}

void SetAnimationTimerFactory(AnimationTimerFactory factory)
{
    animationTimerFactory() = std::move(factory);
}

void SetProcessMessagesHandler(ProcessMessagesHandler handler)
{
    processMessagesHandler() = std::move(handler);
}

void SetBitmapFileLoader(BitmapFileLoader loader)
{
    bitmapFileLoader() = std::move(loader);
}

void GetDisplayDpi(int32_t& xDpi, int32_t& yDpi)
{
    xDpi = 96;
    yDpi = 96;
    if (const DisplayDpiProvider& provider = displayDpiProvider())
        provider(xDpi, yDpi);
}

void TDibGraphic::FreeDeleter::operator()(uint8_t* p) const noexcept
{
    std::free(p);
}

TDibGraphic::TDibGraphic() = default;

TDibGraphic::~TDibGraphic()
{
    // The timer goes first: its event must not reach a half-destroyed image.
    stopAnimationTimer();
    m_animationTimer.reset();
    Frames.clear();
    Clear();
}

const TDibGraphicClass& TDibGraphic::ClassType() const
{
    return DibGraphicClassOf<TDibGraphic>();
}

std::unique_ptr<TDibGraphic> TDibGraphic::NewInstance() const
{
    return ClassType().Create();
}

namespace {

const TMaxLogPalette* defaultPalette(TImageFormat format)
{
    switch (format) {
    case ifBlackWhite:
        return pBlackWhitePalette;
    case ifGray16:
        return pGray16Palette;
    case ifGray256:
        return pGray256Palette;
    case ifColor16:
        return pColor16Palette;
    case ifColor256:
        return pColor256Palette;
    case ifTrueColor:
        break;
    }
    return nullptr;
}

bool isValidFormat(TImageFormat format)
{
    return static_cast<uint8_t>(format) <= static_cast<uint8_t>(ifTrueColor);
}

uint16_t clampDpi(int32_t dpi)
{
    return static_cast<uint16_t>(BoundInteger(dpi, 0, 65535));
}

int32_t dpiToPelsPerMeter(uint16_t dpi)
{
    // Default rounding mode: halves go to the even neighbour.
    return static_cast<int32_t>(std::nearbyint(dpi * 100.0 / 2.54));
}

int32_t roundedDpi(int32_t ppm)
{
    return static_cast<int32_t>(std::nearbyint(ppm * 2.54 / 100.0));
}

}  // namespace

uint16_t PelsPerMeterToDpi(int32_t pelsPerMeter)
{
    if (pelsPerMeter <= 0)
        return 0;
    const int32_t dpi = roundedDpi(pelsPerMeter);
    return dpi > 65535 ? 0 : static_cast<uint16_t>(dpi);
}

void TDibGraphic::NewImage(int32_t width, int32_t height, TImageFormat format, const TMaxLogPalette* palette,
                           uint16_t xDotsPerInch, uint16_t yDotsPerInch)
{
    Clear();
    // Checked before it is stored, so ImageFormat always indexes the routine tables.
    if (!isValidFormat(format))
        throw EReviriduError("Internal error: Invalid image format");
    ImageFormat = format;
    try {
        const bool paletted = format != ifTrueColor;
        if (paletted && palette == nullptr)
            palette = defaultPalette(format);
        // Only the entries in use are read: the caller may hand a record of exact size.
        const int entries = paletted && palette ? std::min<int>(palette->palNumEntries, 256) : 0;

        const uint16_t bits = GetBitDepth(format);
        const int64_t bytesPerLine = width > 0 ? static_cast<int64_t>(DibRowBytes(static_cast<uint64_t>(width), bits)) : 0;
        // Divided rather than multiplied: a row of a very wide image times a large
        // height overflows even 64 bits.
        if (width <= 0 || height <= 0 || height > kMaxPixelBytes / bytesPerLine)
            throw EReviriduError("CreateDibSection failed", FailureOfKind(FailureKind::PageTooLargeForMemory));
        const int64_t sizeImage = bytesPerLine * height;

        TBitmapInfoHeader& h = BitmapInfo.bmiHeader;
        h.biSize = sizeof(TBitmapInfoHeader);
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = bits;
        h.biCompression = 0;
        BytesPerLine = static_cast<int32_t>(bytesPerLine);
        h.biSizeImage = static_cast<uint32_t>(sizeImage);
        h.biClrImportant = 0;
        h.biClrUsed = static_cast<uint32_t>(entries);
        for (int i = 0; i < entries; ++i) {
            const TPaletteEntry& e = palette->palPalEntry[i];
            BitmapInfo.bmiColors[i] = TRgbQuad{e.peBlue, e.peGreen, e.peRed, 0};
        }

        int32_t displayX = 0;
        int32_t displayY = 0;
        if (xDotsPerInch == 0 || yDotsPerInch == 0)
            GetDisplayDpi(displayX, displayY);
        SetXDotsPerInch(xDotsPerInch > 0 ? xDotsPerInch : clampDpi(displayX));
        SetYDotsPerInch(yDotsPerInch > 0 ? yDotsPerInch : clampDpi(displayY));

        // calloc: the block comes zero-filled, and fresh pages cost nothing until touched.
        m_pixels.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(sizeImage), 1)));
        if (!m_pixels)
            throw EReviriduError("CreateDibSection failed", FailureOfKind(FailureKind::PageTooLargeForMemory));
        Bits = m_pixels.get();

        PixelReader = CGetPixelArray[format];
        PixelWriter = CSetPixelArray[format];

        std::memset(&LogPalette, 0, sizeof(LogPalette));
        if (paletted) {
            if (palette)
                std::memcpy(&LogPalette, palette, 4 + 4 * static_cast<size_t>(entries));
            LogPalette.palNumEntries = static_cast<uint16_t>(entries);
            LogPalette.palVersion = kPaletteVersion;
            m_converter = std::make_unique<TRgbToPaletteConverter>(LogPalette);
        }
    } catch (...) {
        Clear();
        throw;
    }
}

void TDibGraphic::Clear()
{
    m_converter.reset();
    m_paletteHandle.reset();
    m_pixels.reset();
    Bits = nullptr;
    std::memset(&BitmapInfo, 0, sizeof(BitmapInfo));
}

bool TDibGraphic::GetEmpty() const
{
    return !m_pixels;
}

int32_t TDibGraphic::GetWidth() const
{
    return BitmapInfo.bmiHeader.biWidth;
}

int32_t TDibGraphic::GetHeight() const
{
    return BitmapInfo.bmiHeader.biHeight;
}

void TDibGraphic::SetWidth(int32_t /*value*/)
{
    throw EReviriduError("Dimensions must be change with the NewImage method");
}

void TDibGraphic::SetHeight(int32_t /*value*/)
{
    throw EReviriduError("Dimensions must be change with the NewImage method");
}

uint8_t* TDibGraphic::GetScanLine(int32_t row) const
{
    assert(Bits != nullptr && row >= 0 && row < GetHeight());
    return Bits + static_cast<ptrdiff_t>(GetHeight() - 1 - row) * BytesPerLine;
}

TRgb TDibGraphic::GetRGB(int32_t x, int32_t y) const
{
    if (ImageFormat == ifTrueColor)
        return static_cast<TRgb>(PixelReader(GetScanLine(y), x));
    const uint8_t index = GetPaletteIndex(x, y);
    if (index >= LogPalette.palNumEntries)
        return CBlackRgb;
    const TPaletteEntry& e = LogPalette.palPalEntry[index];
    return MakeRgb(e.peRed, e.peGreen, e.peBlue);
}

void TDibGraphic::SetRGB(int32_t x, int32_t y, TRgb colour)
{
    if (ImageFormat == ifTrueColor) {
        PixelWriter(GetScanLine(y), x, static_cast<int32_t>(colour));
        return;
    }
    assert(m_converter);
    SetPaletteIndex(x, y, static_cast<uint8_t>(m_converter->GetIndex(colour)));
}

uint8_t TDibGraphic::GetPaletteIndex(int32_t x, int32_t y) const
{
    if (ImageFormat == ifTrueColor)
        throw EReviriduError("The image does not have a palette");
    return static_cast<uint8_t>(PixelReader(GetScanLine(y), x));
}

void TDibGraphic::SetPaletteIndex(int32_t x, int32_t y, uint8_t index)
{
    if (ImageFormat == ifTrueColor)
        throw EReviriduError("The image does not have a palette");
    PixelWriter(GetScanLine(y), x, index);
}

int32_t TDibGraphic::GetXDotsPerInch() const
{
    return roundedDpi(BitmapInfo.bmiHeader.biXPelsPerMeter);
}

int32_t TDibGraphic::GetYDotsPerInch() const
{
    return roundedDpi(BitmapInfo.bmiHeader.biYPelsPerMeter);
}

void TDibGraphic::SetXDotsPerInch(uint16_t value)
{
    BitmapInfo.bmiHeader.biXPelsPerMeter = dpiToPelsPerMeter(value);
}

void TDibGraphic::SetYDotsPerInch(uint16_t value)
{
    BitmapInfo.bmiHeader.biYPelsPerMeter = dpiToPelsPerMeter(value);
}

HPALETTE TDibGraphic::GetPaletteHandle()
{
    if (ImageFormat == ifTrueColor)
        return nullptr;
    if (!m_paletteHandle)
        m_paletteHandle = std::make_unique<TMaxLogPalette>(LogPalette);
    return m_paletteHandle.get();
}

int32_t TDibGraphic::GetImageCount(TStream& /*stream*/)
{
    return 1;
}

void TDibGraphic::SingleLoadFromStream(TStream& /*stream*/, int32_t /*imageNumber*/)
{}

void TDibGraphic::AppendToStream(TStream& /*stream*/)
{
    throw EReviriduError("The " + ClassName() + " format does not support multiple images");
}

void TDibGraphic::SaveToStream(TStream& /*stream*/)
{}

void TDibGraphic::LoadFromStream(TStream& stream)
{
    const bool wasAnimated = Animated;
    SetAnimated(false);
    try {
        // A single load leaves the stream to SingleLoadFromStream alone.
        int64_t start = 0;
        bool counted = false;
        int32_t count = 0;
        if (MultiLoad) {
            start = stream.GetPosition();
            count = GetImageCount(stream);
            counted = true;
            if (count == 1)
                MultiLoad = false;
        }
        if (MultiLoad) {
            for (int32_t i = 1; i <= count; ++i) {
                std::unique_ptr<TDibGraphic> frame = NewInstance();
                stream.Seek(start, soBeginning);
                frame->SingleLoadFromStream(stream, i);
                Frames.push_back(std::move(frame));
            }
            SetCurrentFrame(1);
        } else {
            if (counted)
                stream.Seek(start, soBeginning);
            SingleLoadFromStream(stream, ImageToLoad);
        }
    } catch (...) {
        SetAnimated(wasAnimated);
        throw;
    }
    SetAnimated(wasAnimated);
}

// ---------------------------------------------------------------------------
// Copying

void TDibGraphic::Assign(const TDibGraphic* source)
{
    // Clearing first would wipe the very pixels that are to be copied.
    if (source == this)
        return;
    Clear();
    if (source == nullptr || source->GetWidth() <= 0 || source->GetHeight() <= 0)
        return;
    const uint16_t xDpi = clampDpi(source->GetXDotsPerInch());
    const uint16_t yDpi = clampDpi(source->GetYDotsPerInch());
    NewImage(source->GetWidth(), source->GetHeight(), source->ImageFormat, &source->LogPalette, xDpi, yDpi);
    // NewImage takes the display's resolution for 0; the copy keeps the source's.
    SetXDotsPerInch(xDpi);
    SetYDotsPerInch(yDpi);
    AnimationDelay = source->AnimationDelay;
    // A derived NewImage may have made something else than asked; never copy
    // beyond either block.
    if (Bits != nullptr && source->Bits != nullptr)
        std::memcpy(Bits, source->Bits,
                    std::min(BitmapInfo.bmiHeader.biSizeImage, source->BitmapInfo.bmiHeader.biSizeImage));
}

void TDibGraphic::AssignTo(TDibGraphic& destination) const
{
    destination.Assign(this);
}

void TDibGraphic::RaiseCannotAssign(const std::string& destinationClassName)
{
    throw EReviriduError("Cannot assign a TDibGraphic to a " + destinationClassName);
}

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

// Scales a channel of the given bit width to 8 bits by repeating its bits, so
// that the largest value becomes 255.
uint8_t widenChannel(uint32_t value, int width)
{
    if (width <= 0)
        return 0;
    if (width >= 8)
        return static_cast<uint8_t>(value >> (width - 8));
    uint32_t wide = 0;
    int filled = 0;
    while (filled < 8) {
        wide = (wide << width) | value;
        filled += width;
    }
    return static_cast<uint8_t>(wide >> (filled - 8));
}

struct ChannelMask {
    uint32_t mask;
    int shift;
    int width;

    explicit ChannelMask(uint32_t m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), width(m ? std::bit_width(m >> shift) : 0)
    {}
    uint8_t extract(uint32_t pixel) const { return widenChannel((pixel & mask) >> shift, width); }
};

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The image format of a memory bitmap's bit count.
TImageFormat formatOfBitCount(int bits)
{
    switch (bits) {
    case 1:
        return ifBlackWhite;
    case 4:
        return ifColor16;
    case 8:
        return ifColor256;
    case 16:
    case 24:
    case 32:
        return ifTrueColor;
    default:
        break;
    }
    throw EReviriduError("Unsupported bit count");
}

// A memory bitmap's header and where its colour table and its pixels lie in the block.
struct DibLayout {
    TBitmapInfoHeader header;
    TImageFormat format;
    int bits;
    bool bitFields;  // 16 or 32 bits per pixel with three colour masks
    uint64_t colours;
    uint64_t tableOffset;
    uint64_t pixelOffset;
};

// The header and format checks: a header that lies within the block, a bit count
// the page image has a format for, and a colour table that ends within the block.
DibLayout readDibLayout(const uint8_t* block, size_t size)
{
    DibLayout dib{};
    TBitmapInfoHeader& h = dib.header;
    if (block == nullptr || size < sizeof h)
        throw EReviriduError("Invalid HDIB");
    std::memcpy(&h, block, sizeof h);
    if (h.biSize < sizeof h || h.biSize > size)
        throw EReviriduError("Invalid HDIB");
    dib.bits = h.biBitCount;
    dib.format = formatOfBitCount(dib.bits);

    // The colour table holds biClrUsed entries, or a full one for a paletted
    // depth that leaves it 0. A 40-byte header with bit fields is followed by
    // three colour masks before the table.
    dib.colours = h.biClrUsed != 0 ? h.biClrUsed : (dib.bits <= 8 ? (1u << dib.bits) : 0u);
    dib.bitFields = h.biCompression == kBiBitFields && (dib.bits == 16 || dib.bits == 32);
    dib.tableOffset = h.biSize + (dib.bitFields && h.biSize < 52 ? 12u : 0u);
    dib.pixelOffset = dib.tableOffset + 4 * dib.colours;
    if (dib.pixelOffset > size)
        throw EReviriduError("Invalid HDIB");
    return dib;
}

// Compressed pixels: the block handed as a bitmap file to whoever can decode it.
void loadCompressedDib(TDibGraphic& image, const uint8_t* block, size_t size, const DibLayout& dib)
{
    const TBitmapInfoHeader& h = dib.header;
    if (h.biSizeImage == 0)
        throw EReviriduError("Invalid HDIB");
    if (h.biSizeImage > size - dib.pixelOffset)
        throw EReviriduError("Invalid HDIB");
    if (!bitmapFileLoader())
        throw EReviriduError("Unsupported compression");
    const uint64_t fileSize = 14 + dib.pixelOffset + h.biSizeImage;
    if (fileSize > 0xFFFFFFFFu)
        throw EReviriduError("Invalid HDIB");
    TMemoryStream file;
    const uint16_t magic = 19778;  // "BM"
    const auto fileSize32 = static_cast<uint32_t>(fileSize);
    const uint32_t reserved = 0;
    const auto offBits = static_cast<uint32_t>(14 + dib.pixelOffset);
    file.WriteBuffer(&magic, 2);
    file.WriteBuffer(&fileSize32, 4);
    file.WriteBuffer(&reserved, 4);
    file.WriteBuffer(&offBits, 4);
    file.WriteBuffer(block, static_cast<int64_t>(fileSize - 14));
    file.Seek(0, soBeginning);
    bitmapFileLoader()(image, file);
}

// The three colour masks of 16 or 32 bits per pixel: those right behind the 40
// bytes of the header (in or after it), or the depth's defaults 5-5-5 and 8-8-8.
struct ChannelMasks {
    ChannelMask red, green, blue;
};

ChannelMasks channelMasks(const uint8_t* block, const DibLayout& dib)
{
    if (dib.bitFields) {
        const uint8_t* m = block + sizeof dib.header;
        return {ChannelMask(readU32(m)), ChannelMask(readU32(m + 4)), ChannelMask(readU32(m + 8))};
    }
    if (dib.bits == 16)
        return {ChannelMask(0x7C00), ChannelMask(0x03E0), ChannelMask(0x001F)};
    return {ChannelMask(0xFF0000), ChannelMask(0x00FF00), ChannelMask(0x0000FF)};
}

// 16 or 32 bits per pixel through their masks into the page's 24-bit rows (blue,
// green, red). rowOf gives the page's row for a row of the block.
template <class RowOf>
void unpackMaskedRows(const uint8_t* pixels, uint64_t rowLength, int32_t width, int64_t height, int bits,
                      const ChannelMasks& masks, RowOf rowOf)
{
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* src = pixels + r * rowLength;
        uint8_t* dst = rowOf(r);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pixel = bits == 16 ? static_cast<uint32_t>(src[2 * x] | (src[2 * x + 1] << 8))
                                              : readU32(src + 4 * static_cast<size_t>(x));
            dst[3 * x] = masks.blue.extract(pixel);
            dst[3 * x + 1] = masks.green.extract(pixel);
            dst[3 * x + 2] = masks.red.extract(pixel);
        }
    }
}

}  // namespace

void TDibGraphic::AssignFromDIBHandle(const void* block, size_t size)
{
    assignFromDib(static_cast<const uint8_t*>(block), size);
}

void TDibGraphic::assignFromDib(const uint8_t* block, size_t size)
{
    const DibLayout dib = readDibLayout(block, size);
    const TBitmapInfoHeader& h = dib.header;
    if (h.biCompression != kBiRgb && !dib.bitFields)
        return loadCompressedDib(*this, block, size, dib);

    const int bits = dib.bits;
    const int32_t width = h.biWidth;
    const int64_t height = std::abs(static_cast<int64_t>(h.biHeight));
    const bool topDown = h.biHeight < 0;
    if (width <= 0 || height == 0 || height > 2147483647)
        throw EReviriduError("Invalid HDIB");
    const uint64_t rowLength = DibRowBytes(static_cast<uint64_t>(width), static_cast<uint64_t>(bits));
    if (height > static_cast<int64_t>((size - dib.pixelOffset) / rowLength))
        throw EReviriduError("Invalid HDIB");

    TMaxLogPalette palette{};
    const TMaxLogPalette* paletteArg = nullptr;
    if (bits <= 8) {
        // More entries than the depth can index would only overrun the record.
        palette = PaletteFromColourTable(block + dib.tableOffset, std::min<uint64_t>(dib.colours, uint64_t{1} << bits));
        paletteArg = &palette;
    }
    NewImage(width, static_cast<int32_t>(height), dib.format, paletteArg, PelsPerMeterToDpi(h.biXPelsPerMeter),
             PelsPerMeterToDpi(h.biYPelsPerMeter));

    const uint8_t* pixels = block + dib.pixelOffset;
    auto rowOf = [&](int64_t r) { return topDown ? GetScanLine(static_cast<int32_t>(r)) : Bits + r * BytesPerLine; };
    if (bits == 16 || bits == 32)
        return unpackMaskedRows(pixels, rowLength, width, height, bits, channelMasks(block, dib), rowOf);
    for (int64_t r = 0; r < height; ++r)
        std::memcpy(rowOf(r), pixels + r * rowLength, rowLength);
}

// ---------------------------------------------------------------------------
// Frames and animation

void TDibGraphic::startAnimationTimer()
{
    if (!m_animationTimer) {
        const AnimationTimerFactory& factory = animationTimerFactory();
        if (!factory)
            return;
        m_animationTimer = factory([this] { AnimateTimer(); });
        if (!m_animationTimer)
            return;
    }
    m_animationTimer->Start(AnimationDelay);
}

void TDibGraphic::stopAnimationTimer() noexcept
{
    if (m_animationTimer)
        m_animationTimer->Stop();
}

void TDibGraphic::SetAnimated(bool value)
{
    Animated = value;
    if (Animated && !Frames.empty())
        startAnimationTimer();
    else
        stopAnimationTimer();
}

TDibGraphic& TDibGraphic::GetFrame(int32_t number) const
{
    if (number < 1 || number > GetFrameCount())
        throw EReviriduError("Frame " + std::to_string(number) + " does not exist");
    return *Frames[static_cast<size_t>(number - 1)];
}

void TDibGraphic::SetCurrentFrame(int32_t number)
{
    if (number == CurrentFrame)
        return;
    Assign(&GetFrame(number));
    Changed();
    if (const ProcessMessagesHandler& handler = processMessagesHandler())
        handler();
    CurrentFrame = number;
}

void TDibGraphic::AnimateTimer()
{
    if (Frames.empty())
        return;
    stopAnimationTimer();
    // Re-armed only while the animation is wanted: a SetAnimated(false) made by an
    // event handled during the frame switch must stick.
    try {
        SetCurrentFrame(CurrentFrame >= 1 && CurrentFrame < GetFrameCount() ? CurrentFrame + 1 : 1);
    } catch (...) {
        if (Animated)
            startAnimationTimer();
        throw;
    }
    if (Animated)
        startAnimationTimer();
}

void TDibGraphic::Changed()
{
    if (OnChange)
        OnChange(*this);
}

// ---------------------------------------------------------------------------
// The image class registry

namespace {

// The name's extension with its dot, or empty: from the last dot of the last
// component on. Besides this system's '/', the '\\' and ':' of drive paths end a
// component, so names written for the other platform split the same way.
std::string extractFileExt(const std::string& fileName)
{
    const size_t pos = fileName.find_last_of(".\\:/");
    if (pos == std::string::npos || fileName[pos] != '.')
        return std::string();
    return fileName.substr(pos);
}

}  // namespace

void RegisterDibGraphic(const std::string& extension, const std::string& /*description*/,
                        const TDibGraphicClass& graphicClass)
{
    // The description is for the platform's picture container, which has no
    // counterpart here: it would show it in its file-type lists.
    makeRegistry();
    g_registry->push_back(RegistryEntry{platform::AsciiUpperCase(extension), &graphicClass});
}

const TDibGraphicClass* FindDibGraphicClass(const std::string& fileName)
{
    const std::string extension = extractFileExt(fileName);
    // Keys are stored upper-cased: one upper-casing of the name's side suffices.
    const std::string key = platform::AsciiUpperCase(extension.empty() ? fileName : extension.substr(1));
    if (!g_registry)
        return nullptr;
    for (const RegistryEntry& entry : *g_registry)
        if (entry.key == key)
            return entry.graphicClass;
    return nullptr;
}

std::unique_ptr<TDibGraphic> NewDibGraphic(const std::string& fileName)
{
    const TDibGraphicClass* graphicClass = FindDibGraphicClass(fileName);
    if (graphicClass == nullptr)
        throw EReviriduError("Graphic files of " + extractFileExt(fileName) +
                             " format are not supported or not registered");
    return graphicClass->Create();
}
