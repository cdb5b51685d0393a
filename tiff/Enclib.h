// Enclib: libtiff bound to a TStream through client procedures, with raising tag accessors.
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

// The library's handle, opaque to callers outside the TIFF layer.
struct tiff;
using TIFF = struct tiff;
struct FailureInfo;

enum TTiffOpenMode : uint8_t { omRead = 0, omWrite = 1, omAppend = 2 };

namespace Enclib {

// Installs null global error and warning handlers, so that nothing of libtiff's
// ever reaches stderr. Called by TIFFOpen too; safe to call more than once.
void SilenceLibrary();

// Opens libtiff on the stream (mode "r", "w" or "a", nothing added) with client
// procedures that read, write, seek and size the stream, decline mapping and never
// close it. Returns null when the library cannot open; raises nothing, except
// that an exception thrown by the stream is passed on once libtiff has returned.
TIFF* TIFFOpen(TStream& stream, TTiffOpenMode mode);
// Closes the handle (a written page is completed here); never closes the stream.
// An exception thrown by the stream while closing is dropped.
void TIFFClose(TIFF* handle) noexcept;

// Closes a handle on every way out of a reader or writer call.
struct TiffCloser {
    void operator()(TIFF* handle) const noexcept { Enclib::TIFFClose(handle); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// TIFFOpen that owns the handle it returns and raises ETiffError "TIFFOpen"
// (through RaiseTiffError) when the library cannot open: of kind NotTiff, with
// libtiff's message, when it was to read.
TiffHandle OpenTiff(TStream& stream, TTiffOpenMode mode);

// libtiff's own text of the first error it reported on the handle since it was
// opened or ClearLibraryText was last called, empty when there was none. Raised
// texts stay as they are; this tells a person more. Warnings are not kept.
void ClearLibraryText(TIFF* handle);
std::string LibraryText(TIFF* handle);

// Adds to a failure raised while the handle read page (from 1) what the raising
// code did not know: the page, the library's text (LibraryText), and libtiff's
// name for a compression the page uses. What the failure holds stays.
void AddFailureContext(TIFF* handle, int32_t page, FailureInfo& failure);

// Whether a strip or tile of the current page lies, by its directory, beyond the
// end of the stream: the data of a file cut short.
bool DataBeyondEnd(TIFF* handle);

// Pages in the directory chain, at least 1; stops at a link of 0, an unreadable
// directory or a directory already counted.
int32_t TiffImageCount(TIFF* handle);

// Raising accessors: on a library result of 0 they raise ETiffError through
// RaiseTiffError (the two getters of kind MissingTag, with the tag and its name) with "TIFFGetField: Tag = N", "TIFFGetField3: Tag = N",
// "TIFFSetIntField: Tag = N", "TIFFSetFloatField: Tag = N", "TIFFSetField: Tag = N"
// or "TIFFSetColormap". value must have the library's type for the tag.
int TIFFGetField(TIFF* handle, int32_t tag, void* value);
int TIFFGetField3(TIFF* handle, int32_t tag, void* value1, void* value2, void* value3);
int TIFFSetIntField(TIFF* handle, int32_t tag, int32_t value);
int TIFFSetFloatField(TIFF* handle, int32_t tag, float value);
int TIFFSetPCharField(TIFF* handle, int32_t tag, const char* value);
int TIFFSetColorMap(TIFF* handle, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

// Non-raising accessors for a tag that may be missing: true with the value, or
// false and value untouched (ReadFieldDefaulted: libtiff's default where it has
// one). value must have the library's type for the tag.
bool ReadField(TIFF* handle, int32_t tag, void* value);
bool ReadFieldDefaulted(TIFF* handle, int32_t tag, void* value);

// Pass-through calls: the library's results, nothing raised (beyond a stream's
// own exception, passed on after libtiff returned).
int64_t TIFFScanlineSize(TIFF* handle);
int64_t TIFFStripSize(TIFF* handle);
int64_t TIFFReadEncodedStrip(TIFF* handle, uint32_t strip, void* buffer, int64_t size);
uint32_t TIFFComputeStrip(TIFF* handle, uint32_t row, uint16_t sample);
int TIFFReadScanline(TIFF* handle, void* buffer, uint32_t row);
int TIFFWriteScanline(TIFF* handle, void* buffer, uint32_t row);
int TIFFIsTiled(TIFF* handle);
int TIFFSetDirectory(TIFF* handle, uint32_t index);
// Reads the directory the current page links to; 0 at the end of the chain.
int TIFFReadDirectory(TIFF* handle);
// Writes buffered strips and the page's directory of a handle opened to write or
// append; 0 when the library or the stream failed. TIFFClose then adds nothing.
int TIFFFlush(TIFF* handle);
// Writes the strip data libtiff holds for the page being written, without its
// directory: the strips' offsets and byte counts are then known. 0 on failure.
int TIFFFlushData(TIFF* handle);
// Whether the current page can be decoded only from a memory stream: libtiff
// 4.5.0 rejects uncompressed tiles that it reads through the read procedure.
bool RequiresMappedStream(TIFF* handle);
// The 0-based index of the current page.
uint32_t TIFFCurrentDirectory(TIFF* handle);
// Whether every row of the current page, a CCITT page, decodes without a failure
// or a message of libtiff's. Only the codes are read: no pixel is written, which
// takes half the time of a decoding. The page's decoding state is spent, so the
// directory must be read again before the page is decoded.
bool FaxCodesDecodeCleanly(TIFF* handle);
// How many errors and warnings libtiff has reported on the handle so far (the
// messages themselves are dropped).
uint64_t TIFFMessageCount(TIFF* handle);
// The file offset of the current page's directory.
uint64_t TIFFCurrentDirOffset(TIFF* handle);
// Reads the directory at a file offset, which must be one of the chain's (a
// page can then be selected without walking the chain); 0 when it cannot.
int TIFFSetSubDirectory(TIFF* handle, uint64_t offset);
// Rows per strip of the current page, the library's default when none is set
// (2^32 - 1: the whole page is one strip).
uint32_t TIFFRowsPerStrip(TIFF* handle);
// Encodes a whole strip of a page being written; the byte count taken, or -1.
int64_t TIFFWriteEncodedStrip(TIFF* handle, uint32_t strip, void* buffer, int64_t size);
// Writes the page's directory, linked behind the last one written through this
// handle, and starts a new page; 0 when the library or the stream failed.
int TIFFWriteDirectory(TIFF* handle);

// A resolution tag of the current page as dots per inch: the nearest integer
// (ties to even) of its value, times 2.54 for every unit but inch (2); the low
// 16 bits are kept. 0 when the page lacks the tag.
uint16_t ResolutionToDpi(TIFF* handle, int32_t tag, uint16_t unit);

// Strips of the current page, and one strip's stored (coded) byte count; 0 for a
// strip the directory does not hold.
uint32_t TIFFNumberOfStrips(TIFF* handle);
uint64_t TIFFStripByteCount(TIFF* handle, uint32_t strip);
// The offset of one strip's coded bytes in the stream; 0 when unknown.
uint64_t TIFFStripOffset(TIFF* handle, uint32_t strip);
// Reads up to size coded bytes of a strip, as stored, without decoding; the
// count read, or -1.
int64_t TIFFReadRawStrip(TIFF* handle, uint32_t strip, void* buffer, int64_t size);
// Reverses the order of the bits within each of count bytes (FillOrder 2 to 1).
void TIFFReverseBits(uint8_t* bytes, int64_t count);

// Decodes the current page to RGBA band by band, top row first, so that a page
// of any size needs only one band of raster: each pixel holds red in its lowest
// byte, then green, blue and alpha. Built on libtiff's RGBA image reader, which
// turns min-is-white, palette, YCbCr, CMYK, planar and tiled pages into colours.
class RgbaBandReader {
public:
    explicit RgbaBandReader(TIFF* handle);
    ~RgbaBandReader();
    RgbaBandReader(const RgbaBandReader&) = delete;
    RgbaBandReader& operator=(const RgbaBandReader&) = delete;

    // False when libtiff cannot decode this page to RGBA.
    bool Ok() const { return m_ok; }
    // Decodes rows [firstRow, firstRow + rows) into raster (width * rows pixels,
    // stop at the first error). False when the decoding fails.
    bool ReadRows(uint32_t firstRow, uint32_t rows, uint32_t* raster);
    // Rows worth decoding at once: the page's strip or tile height; 0 when the
    // page must be decoded whole (it is stored bottom-up).
    uint32_t NaturalBandHeight() const;

private:
    struct Image;  // libtiff's TIFFRGBAImage, kept out of this header
    TIFF* m_handle;
    std::unique_ptr<Image> m_image;
    bool m_ok = false;
};

}  // namespace Enclib
