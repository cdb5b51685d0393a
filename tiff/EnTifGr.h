// EnTifGr: TTiffGraphic, the TIFF page image: page reader, page writer, compressions.
#pragma once

#include "imaging/EnDiGrph.h"
#include "tiff/Enclib.h"

#include <cstdint>
#include <string>

enum TTiffCompression : uint8_t {
    tcNone = 0,
    tcPackbits = 1,
    tcGroup3_1d = 2,
    tcGroup3_2d = 3,
    tcGroup4 = 4,
    tcZLib = 5,
    tcJPEG = 6,
};

// Unit start-up: registers TTiffGraphic under "TIF" and "TIFF" ("TIFF file") once,
// however often it is called. Runs after EnDiGrphStartup. The shutdown does nothing:
// the page image unit frees the registry at its own shutdown.
void EnTifGrStartup();
void EnTifGrShutdown();

// "None", "Packbits", "CCITT Group 3, 1D", "CCITT Group 3, 2D", "CCITT Group 4",
// "ZLib", "JPEG"; empty text for a value outside the enumeration.
std::string TiffCompressionStr(TTiffCompression compression);

class TTiffPageReader;
class TTiffPageWriter;

// The decoded size (DecodedPageBytes) beyond which a conversion refuses a page,
// whatever it is converted into: no fax or scan comes near it, while a few
// kilobytes of Group 4 can claim it.
inline constexpr uint64_t kMaxConvertedPageBytes = uint64_t{1} << 30;

// The rows per strip of a new page image, and of a page read without the tag.
inline constexpr int32_t kDefaultRowsPerStrip = 16;

// A page image that reads any page of a TIFF held in a stream and writes itself as
// a new TIFF or as a further page of one.
class TTiffGraphic : public TDibGraphic {
public:
    TTiffGraphic();
    ~TTiffGraphic() override;

    std::string ClassName() const override { return "TTiffGraphic"; }
    const TDibGraphicClass& ClassType() const override { return DibGraphicClassOf<TTiffGraphic>(); }

    // The page image's Assign (a new image through NewImage, so Compression becomes
    // the default of the copied format), then RowsPerStrip from a TTiffGraphic
    // source, unbounded. Compression is never copied.
    void Assign(const TDibGraphic* source) override;

    // The base's NewImage, then the format's default compression (tcGroup4 for
    // ifBlackWhite, tcPackbits otherwise).
    void NewImage(int32_t width, int32_t height, TImageFormat format, const TMaxLogPalette* palette,
                  uint16_t xDotsPerInch, uint16_t yDotsPerInch) override;

    // Raises EReviriduError "%s compression not supported with %s images" when the
    // compression does not suit the page's format; Compression is unchanged then.
    void SetCompression(TTiffCompression value);
    // Stores the value bounded to 1..4096.
    void SetRowsPerStrip(int32_t value);

    TTiffCompression GetCompression() const { return Compression; }
    int32_t GetRowsPerStrip() const { return RowsPerStrip; }

    // Pages of the TIFF at the stream's start; raises ETiffError "ETiffError TIFFOpen"
    // when the stream holds no readable TIFF.
    int32_t GetImageCount(TStream& stream) override;
    // Loads page pageNumber (from 1) of the TIFF that begins at the stream's position.
    void SingleLoadFromStream(TStream& stream, int32_t pageNumber) override;
    // Writes the page as a new single-page TIFF beginning at the stream's position.
    void SaveToStream(TStream& stream) override;
    // Appends the page to the TIFF the stream holds, or writes a new one into an
    // empty stream.
    void AppendToStream(TStream& stream) override;

protected:
    TTiffCompression Compression = tcNone;
    int32_t RowsPerStrip = kDefaultRowsPerStrip;

private:
    // The reader and writer that keep one handle open over many pages load and
    // write pages through the handle-level steps below.
    friend class TTiffPageReader;
    friend class TTiffPageWriter;

    // Raised by the reader, before it changes anything, for a page that must be
    // read from memory; the load then starts again on a memory copy of the stream.
    struct NeedsMemoryCopy {};

    // Fills copy with everything of the stream from position on, and leaves the
    // copy at its start and the stream at its end.
    static void CopyTail(TStream& stream, int64_t position, TMemoryStream& copy);
    void ReadTiffPage(TStream& stream, int32_t pageNumber, int32_t& rowsPerStrip);
    // Raises ETiffError "TIFFSetDirectory: Page = N".
    [[noreturn]] static void RaisePageNotFound(int32_t pageNumber);
    // Loads the page the handle stands on: reads its description, decides format
    // and pixel path, makes the new page, mirrors the compression, stores the rows
    // per strip, reads the pixels and negates them where the page is min-is-white.
    // fromMemory: the handle reads a memory stream (else NeedsMemoryCopy may come).
    // maxPageBytes > 0 refuses, before anything is allocated, a page whose decoded
    // rows would take more bytes than that (ETiffError "page too large: ...").
    // Returns the fax rows that libtiff had to mend from damaged codes (each row
    // about which it reported anything while decoding it), 0 for other pages.
    uint32_t ReadCurrentPage(TIFF* handle, bool fromMemory, int32_t& rowsPerStrip, uint64_t maxPageBytes = 0);

    // Raises EReviriduError "Cannot write an empty image" for a page without pixels.
    void CheckWritable() const;
    void WriteTiffPage(TStream& stream, TTiffOpenMode mode, int32_t rowsPerStrip);
    // Sets the page's tags on a handle opened to write and hands it every row; the
    // directory is left to the caller.
    void WritePage(TIFF* handle, int32_t rowsPerStrip);
};
