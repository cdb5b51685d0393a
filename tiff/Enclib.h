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

// The handle keeps libtiff's own text of the first error it reported since the
// handle was opened or ClearLibraryText was last called (warnings are not kept).
// Raised texts stay as they are; this text tells a person more.
void ClearLibraryText(TIFF* handle);

// Adds to a failure raised while the handle read page (from 1) what the raising
// code did not know: the page, the library's text of the first error (empty when
// there was none), and libtiff's name for a compression the page uses. What the
// failure holds stays.
void AddFailureContext(TIFF* handle, int32_t page, FailureInfo& failure);

// Whether a strip or tile of the current page lies, by its directory, beyond the
// end of the stream: the data of a file cut short.
bool DataBeyondEnd(TIFF* handle);

// Pages in the directory chain, at least 1; stops at a link of 0, an unreadable
// directory or a directory already counted.
int32_t TiffImageCount(TIFF* handle);

// Passes on an exception that the stream threw during libtiff's last call on the
// handle. The client procedures park it, since nothing may unwind through
// libtiff's C frames; it is thrown here, once libtiff has returned.
void PassOnStreamFailure(TIFF* handle);

// Raises ETiffError with text for a page the library could not write, carrying
// the system's reason when the stream fell short of a write (a full disk).
[[noreturn]] void RaiseWriteFailure(TIFF* handle, const std::string& text);

// One call of libtiff's on an open handle, with the library's own result (read
// as libtiff documents it; nothing is raised for it) and a stream's exception
// passed on (PassOnStreamFailure). The TIFF layer calls libtiff on a handle
// through here, for example Enclib::Call(::TIFFReadScanline, handle, row, y, 0).
template <typename Function, typename... Arguments>
auto Call(Function function, TIFF* handle, Arguments... arguments)
{
    auto result = function(handle, arguments...);
    PassOnStreamFailure(handle);
    return result;
}

// A tag the caller cannot do without. A page that lacks it raises ETiffError
// through RaiseTiffError, of kind MissingTag with the tag and libtiff's name for
// it: "TIFFGetField: Tag = N", or "TIFFGetField3: Tag = N" for a tag of three
// values (the colour map). Each value must have the library's type for the tag.
void GetRequiredField(TIFF* handle, int32_t tag, void* value);
void GetRequiredField(TIFF* handle, int32_t tag, void* value1, void* value2, void* value3);

// A tag a page may lack: true with its values, or false with the values
// untouched. GetDefaultedField gives libtiff's default where it has one.
bool GetOptionalField(TIFF* handle, int32_t tag, void* value);
bool GetOptionalField(TIFF* handle, int32_t tag, void* value1, void* value2);
bool GetDefaultedField(TIFF* handle, int32_t tag, void* value);

// A tag of the page being written. A tag or value the library refuses raises
// ETiffError through RaiseTiffError: "TIFFSetIntField: Tag = N",
// "TIFFSetFloatField: Tag = N", "TIFFSetField: Tag = N" (text) or "TIFFSetColormap".
void SetIntField(TIFF* handle, int32_t tag, int32_t value);
void SetFloatField(TIFF* handle, int32_t tag, float value);
void SetTextField(TIFF* handle, int32_t tag, const char* value);
void SetColorMap(TIFF* handle, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

// Whether the current page can be decoded only from a memory stream: libtiff
// 4.5.0 rejects uncompressed tiles that it reads through the read procedure.
bool RequiresMappedStream(TIFF* handle);
// Whether every row of the current page, a CCITT page, decodes without a failure
// or a message of libtiff's. Only the codes are read: no pixel is written, which
// takes half the time of a decoding. The page's decoding state is spent, so the
// directory must be read again before the page is decoded.
bool FaxCodesDecodeCleanly(TIFF* handle);
// How many errors and warnings libtiff has reported on the handle so far (the
// messages themselves are dropped).
uint64_t MessageCount(TIFF* handle);

// A resolution tag of the current page as dots per inch: the nearest integer
// (ties to even) of its value, times 2.54 for every unit but inch (2); the low
// 16 bits are kept. 0 when the page lacks the tag.
uint16_t ResolutionToDpi(TIFF* handle, int32_t tag, uint16_t unit);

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
