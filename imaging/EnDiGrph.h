// EnDiGrph: colours, palettes, pixel routines, the nearest-colour search, the page image TDibGraphic and the image class registry.
#pragma once

#include "imaging/EnMisc.h"
#include "platform/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

// The version every palette record carries in palVersion.
constexpr uint16_t kPaletteVersion = 768;

// A palette record of count entries (at most 256 are taken) from a colour table of
// 4-byte entries laid out blue, green, red and a fourth byte that is not read: a
// bitmap's colour table, or TRgb and QRgb values in memory on this little-endian
// host. Version kPaletteVersion, flags 0, the unused entries 0.
TMaxLogPalette PaletteFromColourTable(const uint8_t* table, size_t count);

// Bits per pixel of a format; raises EReviriduError "Internal error: Invalid image
// format" for a value outside the enumeration.
uint16_t GetBitDepth(TImageFormat format);
// Display name of a format; empty text for a value outside the enumeration.
std::string ImageFormatStr(TImageFormat format);

// Fill a palette record in place: version kPaletteVersion, the entry count, the entries. They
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

// Unit start-up and shutdown. Start-up builds the default palettes, then makes the
// image class registry; shutdown frees the registry, then the palettes. Start-up
// runs before any unit that registers image classes. Calls are counted: only the
// first start-up does the work, and only the shutdown that balances it undoes it.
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
// first GetPaletteHandle; null when there is none. Its name is that of the Windows
// type it stands for, which Windows' and Qt's headers declare too: it lives in a
// namespace of its own, so that a file seeing both declarations compiles, and only
// a use of the bare name there would have to say which one it means.
namespace dibhandle {
using HPALETTE = const TMaxLogPalette*;
}  // namespace dibhandle
using namespace dibhandle;

// Where NewImage takes the display's logical dots per inch for a resolution of 0.
// The GUI installs a provider; without one both are 96.
using DisplayDpiProvider = std::function<void(int32_t& xDpi, int32_t& yDpi)>;
void SetDisplayDpiProvider(DisplayDpiProvider provider);
void GetDisplayDpi(int32_t& xDpi, int32_t& yDpi);

// Dots per inch of a resolution in pixels per metre, as every bitmap brought into
// a page image converts it: pelsPerMeter x 2.54 / 100 rounded to the nearest
// integer, halves to the even one (the page image's own rule, so 7,500 gives 190);
// 0, which makes NewImage take the display's, for a value not above 0 and for a
// result above 65535.
uint16_t PelsPerMeterToDpi(int32_t pelsPerMeter);

// The largest pixel block a page image may hold (the bitmap header's 32-bit size).
constexpr int64_t kMaxPixelBytes = 2147483647;

// Bytes of one row of a page image of width pixels at bits per pixel: rows are
// padded to whole 32-bit words.
constexpr uint64_t DibRowBytes(uint64_t width, uint64_t bits)
{
    return (width * bits + 31) / 32 * 4;
}
// Bytes of the pixels of a page image: its rows times its height. Exact for
// every 32-bit width and height at up to 32 bits per pixel.
constexpr uint64_t DecodedPageBytes(uint64_t width, uint64_t height, uint64_t bits)
{
    return DibRowBytes(width, bits) * height;
}

// Clipboard format number of a bitmap.
constexpr uint16_t CF_BITMAP = 2;

// The platform's invalid-graphic error: a bitmap that cannot be described, or
// clipboard data that is no bitmap.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// The animation timer of a page image, supplied by the GUI layer. Start (re)arms it
// to fire every intervalMs milliseconds; Stop disarms it. Neither throws.
class TAnimationTimer {
public:
    virtual ~TAnimationTimer() = default;
    virtual void Start(int32_t intervalMs) = 0;
    virtual void Stop() = 0;
};

// Makes a timer that calls onTimer on the GUI thread each time it fires. Installed
// by the GUI layer; without one, page images do not animate.
using AnimationTimerFactory = std::function<std::unique_ptr<TAnimationTimer>(std::function<void()> onTimer)>;
void SetAnimationTimerFactory(AnimationTimerFactory factory);

// Lets the GUI handle its pending events (so a frame switch is repainted at once).
// Installed by the GUI layer; without one a frame switch processes nothing.
using ProcessMessagesHandler = std::function<void()>;
void SetProcessMessagesHandler(ProcessMessagesHandler handler);

class TDibGraphic;

// Decodes a complete bitmap file (file header, info header, colour table, pixels,
// possibly run-length encoded) held in the stream, from its start, into image.
// Installed by the GUI layer, whose image library reads bitmap files; raises what
// the image's loading raises. Without one, AssignFromDIBHandle refuses compressed data.
using BitmapFileLoader = std::function<void(TDibGraphic& image, TMemoryStream& bitmapFile)>;
void SetBitmapFileLoader(BitmapFileLoader loader);

// A page image class: TDibGraphic or a class derived from it, with the means to
// make a new instance through the class's own construction. One object per class
// (see DibGraphicClassOf), so classes compare by address.
struct TDibGraphicClass {
    std::string Name;                          // the class name, as ClassName gives it
    std::unique_ptr<TDibGraphic> (*Create)();  // a new, empty instance; the caller owns it
};

// The class object of T. A class derived from TDibGraphic declares its class by
// overriding ClassType with `return DibGraphicClassOf<TMyGraphic>();`.
template <class T>
const TDibGraphicClass& DibGraphicClassOf();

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
    // The class of this image. Every derived class overrides it (see
    // DibGraphicClassOf), so that NewInstance and the frames make its own kind.
    virtual const TDibGraphicClass& ClassType() const;
    // A new, empty image of this image's class; the caller owns it.
    std::unique_ptr<TDibGraphic> NewInstance() const;

    // Replaces whatever the image held by a new zero-filled image. palette may be
    // null (the format's default palette); it is only read. A resolution of 0 takes
    // the display's. Raises EReviriduError "Internal error: Invalid image format"
    // or "CreateDibSection failed" (zero or negative size, more than kMaxPixelBytes
    // of pixels, memory exhausted); the image is empty then.
    virtual void NewImage(int32_t width, int32_t height, TImageFormat format, const TMaxLogPalette* palette,
                          uint16_t xDotsPerInch, uint16_t yDotsPerInch);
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
    dibhandle::HPALETTE GetPaletteHandle();
    TMaxLogPalette* GetPalettePtr() { return &LogPalette; }

    // Multi-image streams: the base counts one image, loads nothing, saves nothing,
    // and refuses to append with "The %s format does not support multiple images".
    virtual int32_t GetImageCount(TStream& stream);
    virtual void SingleLoadFromStream(TStream& stream, int32_t imageNumber);
    virtual void AppendToStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);

    // Loads from the stream with the animation stopped (and restarted afterwards if
    // it ran). With MultiLoad set and more than one image in the stream (counted
    // from its current position), every image becomes a new frame of this image's
    // class, appended behind any frames already held, and frame 1 is shown. Else
    // (MultiLoad is cleared when the stream holds one image) image ImageToLoad is
    // loaded into this image itself, from where the load began. Raises what the
    // class's counting and loading raise; frames loaded before a failure stay.
    virtual void LoadFromStream(TStream& stream);

    // Copying. Assign(nullptr), or from an empty image, empties this image. From
    // any page image: a new image of the source's size, format, palette and
    // resolution made through the virtual NewImage (so a derived class's settings
    // follow the new format), the resolution set again from the source (0 stays 0),
    // AnimationDelay and the pixels copied. Frames, MultiLoad, ImageToLoad,
    // Animated and the notifications are not copied. Assigning an image to itself
    // changes nothing. Raises what NewImage raises; this image is empty then.
    virtual void Assign(const TDibGraphic* source);
    // destination.Assign(this).
    virtual void AssignTo(TDibGraphic& destination) const;
    // Raises EReviriduError "Cannot assign a TDibGraphic to a <destinationClassName>"
    // (the first name is TDibGraphic whatever this image's class): for AssignTo
    // destinations that the image cannot fill.
    [[noreturn]] static void RaiseCannotAssign(const std::string& destinationClassName);

    // Makes the image from a packed device-independent bitmap held in memory: a
    // header of at least 40 bytes (its first field is its length), the colour
    // masks of a 40-byte header with bit fields, the colour table, the pixels.
    // 1, 4, 8 and 24 bits become ifBlackWhite, ifColor16, ifColor256 with the
    // colour table as palette, or ifTrueColor; uncompressed or bit-field 16 and 32
    // bits become ifTrueColor. Bottom-up and top-down rows are both read. A
    // resolution outside 1..65535 dots per inch becomes the display's. Compressed
    // pixels go as a bitmap file to the installed BitmapFileLoader. Raises
    // EReviriduError "Unsupported bit count", "Invalid HDIB" (a compressed block
    // without a pixel size, a block shorter than its header says, no pixels) or
    // "Unsupported compression" (nothing can decode it) before the image changes;
    // errors of NewImage leave it empty.
    void AssignFromDIBHandle(const void* block, size_t size);

    // Frames of a multi-image stream (see LoadFromStream).
    void SetMultiLoad(bool value) { MultiLoad = value; }
    bool GetMultiLoad() const { return MultiLoad; }
    // Runs the animation timer (interval AnimationDelay) while value is set and
    // there are frames; stops it otherwise.
    void SetAnimated(bool value);
    bool GetAnimated() const { return Animated; }
    // Frame number (from 1); raises EReviriduError "Frame %d does not exist" outside
    // 1..GetFrameCount(). The frame stays owned by this image.
    TDibGraphic& GetFrame(int32_t number) const;
    int32_t GetFrameCount() const { return static_cast<int32_t>(Frames.size()); }
    // Shows frame number: nothing when it is already shown; else raises "Frame %d
    // does not exist" outside the frames, or copies the frame into this image
    // through the virtual Assign, calls Changed, lets the GUI process its pending
    // events and makes number the current frame.
    void SetCurrentFrame(int32_t number);
    // Number of the frame shown; -1 before the first.
    int32_t GetCurrentFrame() const { return CurrentFrame; }
    // The animation timer's event: the next frame (after the last, the first),
    // then the timer is armed again with AnimationDelay, also when that fails.
    void AnimateTimer();

    // The change notification: calls OnChange with this image when it is set.
    virtual void Changed();

    TImageFormat GetImageFormat() const { return ImageFormat; }
    int32_t GetBytesPerLine() const { return BytesPerLine; }
    const TBitmapInfo& GetBitmapInfo() const { return BitmapInfo; }
    const uint8_t* GetBits() const { return Bits; }

    // 1-based number of the image that LoadFromStream loads.
    int32_t ImageToLoad = 1;
    // Milliseconds between two frames of the animation.
    int32_t AnimationDelay = 200;
    // Called by Changed; whoever shows the image repaints there.
    std::function<void(TDibGraphic& sender)> OnChange;
    // Called with the image at the end of every drawing by the GUI layer.
    std::function<void(TDibGraphic& sender)> OnAfterDraw;

protected:
    TImageFormat ImageFormat = ifBlackWhite;
    TBitmapInfo BitmapInfo{};
    TMaxLogPalette LogPalette{};
    int32_t BytesPerLine = 0;
    uint8_t* Bits = nullptr;
    TGetPixelProc PixelReader = nullptr;
    TSetPixelProc PixelWriter = nullptr;
    bool MultiLoad = false;
    bool Animated = false;
    int32_t CurrentFrame = -1;
    std::vector<std::unique_ptr<TDibGraphic>> Frames;

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const noexcept;
    };
    void startAnimationTimer();
    void stopAnimationTimer() noexcept;
    void assignFromDib(const uint8_t* block, size_t size);

    std::unique_ptr<uint8_t, FreeDeleter> m_pixels;       // the "bitmap section"
    std::unique_ptr<TMaxLogPalette> m_paletteHandle;      // PaletteHandle
    std::unique_ptr<TRgbToPaletteConverter> m_converter;  // Converter
    std::unique_ptr<TAnimationTimer> m_animationTimer;    // AnimationTimer, made on first start
};

template <class T>
const TDibGraphicClass& DibGraphicClassOf()
{
    static_assert(std::is_base_of_v<TDibGraphic, T>, "an image class derives from TDibGraphic");
    static const TDibGraphicClass graphicClass{
        T().ClassName(),
        []() -> std::unique_ptr<TDibGraphic> { return std::make_unique<T>(); },
    };
    return graphicClass;
}

// ---------------------------------------------------------------------------
// The image class registry

// Appends (extension upper-cased, class) to the registry, making the registry if
// needed. extension comes without the dot. Nothing is checked or replaced: for a
// key registered twice, the first registration is the one found.
void RegisterDibGraphic(const std::string& extension, const std::string& description,
                        const TDibGraphicClass& graphicClass);

// The class registered first for the file name's extension, or null. The
// extension is the text after the last dot of the name's last component ('/',
// '\\' and ':' end a component); a name without one is itself taken as the
// extension, so "tif" may be passed. Keys compare ignoring ASCII case. Never raises.
const TDibGraphicClass* FindDibGraphicClass(const std::string& fileName);

// A new image of the class registered for the file name's extension; the caller
// owns it. Raises EReviriduError "Graphic files of %s format are not supported or
// not registered" with the extension (dot included, as given; empty when there is
// none) when nothing is registered for it.
std::unique_ptr<TDibGraphic> NewDibGraphic(const std::string& fileName);
