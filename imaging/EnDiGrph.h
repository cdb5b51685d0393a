// EnDiGrph: colours, palettes, pixel routines, the nearest-colour search and the page image TDibGraphic.
#pragma once

#include "imaging/EnMisc.h"
#include "platform/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// ---------------------------------------------------------------------------
// Colours and palettes

// A colour: read as a little-endian 32-bit integer 0x00RRGGBB; in memory blue,
// green, red, then a fourth byte carried along as its producer left it.
using TRgb = uint32_t;

constexpr TRgb CBlackRgb = 0x000000;
constexpr TRgb CWhiteRgb = 0xFFFFFF;

TRgb MakeRgb(uint8_t red, uint8_t green, uint8_t blue);

// The platform's palette entry and logical palette record of maximum size (1028 bytes).
struct TPaletteEntry {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

struct TMaxLogPalette {
    uint16_t palVersion;
    uint16_t palNumEntries;
    TPaletteEntry palPalEntry[256];
};
static_assert(sizeof(TMaxLogPalette) == 1028, "TMaxLogPalette must keep the platform's layout");
static_assert(offsetof(TMaxLogPalette, palPalEntry) == 4, "TMaxLogPalette must keep the platform's layout");

// Bits per pixel of a format; raises EReviriduError "Internal error: Invalid image
// format" for a value outside the enumeration.
uint16_t GetBitDepth(TImageFormat format);
// Display name of a format; empty text for a value outside the enumeration.
std::string ImageFormatStr(TImageFormat format);

// Fill a palette record in place: version 768, the entry count, the entries. They
// write nothing beyond the entries they fill.
void SetBWPalette(TMaxLogPalette& palette);
void SetGray16Palette(TMaxLogPalette& palette);
void SetGray256Palette(TMaxLogPalette& palette);
void SetColor16Palette(TMaxLogPalette& palette);
void SetColor256Palette(TMaxLogPalette& palette);

// The five default palettes, built by EnDiGrphStartup and freed by EnDiGrphShutdown.
extern const TMaxLogPalette* pBlackWhitePalette;
extern const TMaxLogPalette* pGray16Palette;
extern const TMaxLogPalette* pGray256Palette;
extern const TMaxLogPalette* pColor16Palette;
extern const TMaxLogPalette* pColor256Palette;

// Unit start-up and shutdown: the default palettes (and, later, the image class
// registry). Start-up runs once however often it is called; shutdown undoes it.
void EnDiGrphStartup();
void EnDiGrphShutdown();

// ---------------------------------------------------------------------------
// Pixel routines

// Reads pixel x of a scan line; writes pixel x of a scan line. They check nothing.
using TGetPixelProc = int32_t (*)(const uint8_t* line, int32_t x);
using TSetPixelProc = void (*)(uint8_t* line, int32_t x, int32_t value);

int32_t GetPixelBc1(const uint8_t* line, int32_t x);
int32_t GetPixelBc4(const uint8_t* line, int32_t x);
int32_t GetPixelBc8(const uint8_t* line, int32_t x);
int32_t GetPixelBc24(const uint8_t* line, int32_t x);
void SetPixelBc1(uint8_t* line, int32_t x, int32_t value);
void SetPixelBc4(uint8_t* line, int32_t x, int32_t value);
void SetPixelBc8(uint8_t* line, int32_t x, int32_t value);
void SetPixelBc24(uint8_t* line, int32_t x, int32_t value);

// Indexed by TImageFormat.
extern const std::array<TGetPixelProc, 6> CGetPixelArray;
extern const std::array<TSetPixelProc, 6> CSetPixelArray;

// Exchanges the first and third byte of each whole group of three bytes.
void SwapRBOnScanLine(uint8_t* line, int32_t byteCount);

// Nearest palette entry for a colour, with a direct-mapped cache of 1020 slots.
// The palette is the caller's and must outlive the converter.
class TRgbToPaletteConverter {
public:
    explicit TRgbToPaletteConverter(const TMaxLogPalette& palette);
    int16_t GetIndex(TRgb colour);

private:
    static constexpr uint32_t kSlots = 1020;
    struct Slot {
        TRgb colour;
        int16_t index;  // -1: empty
    };
    const TMaxLogPalette& m_palette;
    std::array<Slot, kSlots> m_cache;
};

// ---------------------------------------------------------------------------
// The page image

// Packed to the platform's layout, yet aligned to 4 so that the 32-bit fields are
// naturally aligned wherever the block lives.
#pragma pack(push, 1)
struct alignas(4) TBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct TRgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
struct alignas(4) TBitmapInfo {
    TBitmapInfoHeader bmiHeader;
    TRgbQuad bmiColors[256];
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);
static_assert(sizeof(TBitmapInfo) == 40 + 4 * 256);
static_assert(alignof(TBitmapInfo) == 4);

// A palette handle: the page image's own frozen copy of its palette, made on the
// first GetPaletteHandle; null when there is none.
using HPALETTE = const TMaxLogPalette*;

// Where NewImage takes the display's logical dots per inch for a resolution of 0.
// The GUI installs a provider; without one both are 96.
using DisplayDpiProvider = std::function<void(int32_t& xDpi, int32_t& yDpi)>;
void SetDisplayDpiProvider(DisplayDpiProvider provider);
void GetDisplayDpi(int32_t& xDpi, int32_t& yDpi);

// The largest pixel block a page image may hold (the bitmap header's 32-bit size).
constexpr int64_t kMaxPixelBytes = 2147483647;

// The in-memory page image: an uncompressed bottom-up device-independent bitmap
// with its palette and resolution. The core keeps a zero-filled pixel block with
// the bitmap section's layout; drawing and exchange live in the Qt adapter.
class TDibGraphic {
public:
    TDibGraphic();
    virtual ~TDibGraphic();
    TDibGraphic(const TDibGraphic&) = delete;
    TDibGraphic& operator=(const TDibGraphic&) = delete;

    // The class name as the platform reports it ("TDibGraphic", "TTiffGraphic").
    virtual std::string ClassName() const { return "TDibGraphic"; }

    // Replaces whatever the image held by a new zero-filled image. palette may be
    // null (the format's default palette); it is only read. A resolution of 0 takes
    // the display's. Raises EReviriduError "Internal error: Invalid image format"
    // or "CreateDibSection failed" (zero or negative size, more than kMaxPixelBytes
    // of pixels, memory exhausted); the image is empty then.
    virtual void NewImage(int32_t width, int32_t height, TImageFormat format,
                          const TMaxLogPalette* palette, uint16_t xDotsPerInch,
                          uint16_t yDotsPerInch);
    // Releases the pixels, palette handle and converter; keeps format and palette.
    void Clear();

    virtual bool GetEmpty() const;
    bool IsEmpty() const { return GetEmpty(); }
    virtual int32_t GetWidth() const;
    virtual int32_t GetHeight() const;
    // Always raise EReviriduError "Dimensions must be change with the NewImage method".
    virtual void SetWidth(int32_t value);
    virtual void SetHeight(int32_t value);

    // Row 0 is the top row; rows lie bottom-up in memory.
    uint8_t* GetScanLine(int32_t row) const;

    TRgb GetRGB(int32_t x, int32_t y) const;
    void SetRGB(int32_t x, int32_t y, TRgb colour);
    // Raise EReviriduError "The image does not have a palette" on ifTrueColor.
    uint8_t GetPaletteIndex(int32_t x, int32_t y) const;
    void SetPaletteIndex(int32_t x, int32_t y, uint8_t index);

    int32_t GetXDotsPerInch() const;
    int32_t GetYDotsPerInch() const;
    void SetXDotsPerInch(uint16_t value);
    void SetYDotsPerInch(uint16_t value);

    // Null for ifTrueColor; otherwise a frozen copy of LogPalette made on the first
    // call and owned by the image until Clear.
    HPALETTE GetPaletteHandle();
    TMaxLogPalette* GetPalettePtr() { return &LogPalette; }

    // Multi-image streams: the base counts one image, loads nothing, saves nothing,
    // and refuses to append with "The %s format does not support multiple images".
    virtual int32_t GetImageCount(TStream& stream);
    virtual void SingleLoadFromStream(TStream& stream, int32_t imageNumber);
    virtual void AppendToStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);
    // Loads image ImageToLoad through SingleLoadFromStream.
    virtual void LoadFromStream(TStream& stream);

    TImageFormat GetImageFormat() const { return ImageFormat; }
    int32_t GetBytesPerLine() const { return BytesPerLine; }
    const TBitmapInfo& GetBitmapInfo() const { return BitmapInfo; }
    const uint8_t* GetBits() const { return Bits; }

    // 1-based number of the image that LoadFromStream loads.
    int32_t ImageToLoad = 1;

protected:
    TImageFormat ImageFormat = ifBlackWhite;
    TBitmapInfo BitmapInfo{};
    TMaxLogPalette LogPalette{};
    int32_t BytesPerLine = 0;
    uint8_t* Bits = nullptr;
    TGetPixelProc PixelReader = nullptr;
    TSetPixelProc PixelWriter = nullptr;

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const noexcept;
    };
    std::unique_ptr<uint8_t, FreeDeleter> m_pixels;            // the "bitmap section"
    std::unique_ptr<TMaxLogPalette> m_paletteHandle;           // PaletteHandle
    std::unique_ptr<TRgbToPaletteConverter> m_converter;       // Converter
};
