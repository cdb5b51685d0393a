// Enclib: libtiff's client procedures over a TStream, silent handlers, raising tag accessors.
#include "tiff/Enclib.h"

#include "imaging/EnMisc.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Enclib {
namespace {

constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{1} << 31;

// Per-open context: the caller's stream and the first exception a client
// procedure caught, rethrown by the binding once libtiff has returned.
struct ClientContext {
    TStream* stream = nullptr;
    std::exception_ptr error;
    bool mappable = false;  // a memory stream opened to read
    bool mapped = false;
    uint64_t messages = 0;    // errors and warnings libtiff reported
    std::string firstError;   // libtiff's first error message since ClearLibraryText
    std::error_code writeError;  // the system's reason for the first short write
};

ClientContext* contextOf(thandle_t h)
{
    return static_cast<ClientContext*>(h);
}

// Runs a client procedure's stream access. No exception may unwind through
// libtiff's C frames: the first one is parked in the context, to be rethrown once
// libtiff has returned, and libtiff gets the failure value instead.
template <typename Result, typename Access>
Result parkFailure(thandle_t h, Result failure, Access&& access) noexcept
{
    ClientContext* c = contextOf(h);
    try {
        return access(*c->stream);
    } catch (...) {
        if (!c->error)
            c->error = std::current_exception();
        return failure;
    }
}

tsize_t clientRead(thandle_t h, tdata_t buffer, tsize_t size) noexcept
{
    return parkFailure<tsize_t>(h, -1, [&](TStream& s) { return static_cast<tsize_t>(s.Read(buffer, size)); });
}

tsize_t clientWrite(thandle_t h, tdata_t buffer, tsize_t size) noexcept
{
    return parkFailure<tsize_t>(h, -1, [&](TStream& s) {
        const auto written = static_cast<tsize_t>(s.Write(buffer, size));
        ClientContext* c = contextOf(h);
        if (written != size && !c->writeError)
            c->writeError = s.WriteError();
        return written;
    });
}

toff_t clientSeek(thandle_t h, toff_t offset, int whence) noexcept
{
    return parkFailure<toff_t>(h, static_cast<toff_t>(-1), [&](TStream& s) {
        // libtiff passes negative relative offsets as wrapped unsigned values.
        const int64_t result = s.Seek(static_cast<int64_t>(offset), static_cast<TSeekOrigin>(whence));
        return result < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(result);
    });
}

// The stream stays the caller's: closing the handle never closes it.
int clientClose(thandle_t) noexcept
{
    return 0;
}

toff_t clientSize(thandle_t h) noexcept
{
    return parkFailure<toff_t>(h, 0, [](TStream& s) {
        const int64_t size = s.GetSize();
        return size < 0 ? 0 : static_cast<toff_t>(size);
    });
}

// Only a memory stream read from is handed over as mapped memory; everything else
// is read through read and seek. libtiff 4.5.0 refuses uncompressed tiles read
// that way whenever its raw buffer was rounded up, so such pages need the
// mapped route (see RequiresMappedStream).
int clientMap(thandle_t h, tdata_t* base, toff_t* size) noexcept
{
    ClientContext* c = contextOf(h);
    if (!c->mappable)
        return 0;
    auto* memory = static_cast<TMemoryStream*>(c->stream);
    if (memory->GetSize() <= 0)
        return 0;
    *base = memory->Memory();
    *size = static_cast<toff_t>(memory->GetSize());
    c->mapped = true;
    return 1;
}
void clientUnmap(thandle_t, tdata_t, toff_t) noexcept
{}

// Keeps libtiff's messages from everyone else: only their number is kept, in the
// handle's context, and the text of the first error since ClearLibraryText.
int silentHandler(TIFF*, void* context, const char*, const char*, va_list)
{
    if (context)
        ++static_cast<ClientContext*>(context)->messages;
    return 1;
}

int errorHandler(TIFF* handle, void* context, const char* module, const char* format, va_list arguments)
{
    auto* c = static_cast<ClientContext*>(context);
    if (c && c->firstError.empty() && format) {
        char text[512];
        va_list copy;
        va_copy(copy, arguments);
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        c->firstError = text;
    }
    return silentHandler(handle, context, module, format, arguments);
}

}  // namespace

void RaiseWriteFailure(TIFF* handle, const std::string& text)
{
    FailureInfo failure;
    if (const ClientContext* c = handle ? contextOf(TIFFClientdata(handle)) : nullptr) {
        // A buffered stream may meet the failed write when libtiff reads back.
        failure.systemError = c->writeError ? c->writeError : c->stream->WriteError();
    }
    RaiseTiffError(text, std::move(failure));
}

void PassOnStreamFailure(TIFF* handle)
{
    if (!handle)
        return;
    ClientContext* c = contextOf(TIFFClientdata(handle));
    if (c && c->error) {
        std::exception_ptr e = c->error;
        c->error = nullptr;
        std::rethrow_exception(e);
    }
}

namespace {

enum class Access : uint8_t { Get, Set };

// The one checked call behind the raising accessors: libtiff's TIFFGetField or
// TIFFSetField on the tag, raising ETiffError "<prefix><tag>" when the library
// answers 0. A tag that was to be read is missing from the page: that failure is
// of kind MissingTag, with the tag and its name as libtiff knows it.
template <typename... Values>
void checkedField(Access access, const char* prefix, TIFF* handle, int32_t tag, Values... values)
{
    if (Call(access == Access::Get ? ::TIFFGetField : ::TIFFSetField, handle, static_cast<uint32_t>(tag), values...) !=
        0)
        return;
    FailureInfo failure;
    if (access == Access::Get) {
        failure = FailureOfKind(FailureKind::MissingTag);
        failure.tag = static_cast<uint32_t>(tag);
        if (const TIFFField* field = ::TIFFFieldWithTag(handle, static_cast<uint32_t>(tag)))
            failure.name = ::TIFFFieldName(field);
    }
    RaiseTiffError(std::string(prefix) + std::to_string(tag), std::move(failure));
}

}  // namespace

void SilenceLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

namespace {

// TIFFOpen, with libtiff's first error message of a failed open in failureText.
TIFF* openHandle(TStream& stream, TTiffOpenMode mode, std::string* failureText)
{
    SilenceLibrary();
    const char* letter = mode == omWrite ? "w" : mode == omAppend ? "a" : "r";
    // The handle owns the context once libtiff has returned one.
    auto context = std::make_unique<ClientContext>();
    context->stream = &stream;
    context->mappable = mode == omRead && dynamic_cast<TMemoryStream*>(&stream) != nullptr;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    // No single allocation of libtiff's may exceed what a whole page may hold: a
    // directory that claims a strip of 171 GB then fails instead of exhausting memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, context.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, silentHandler, context.get());
    TIFF* handle = TIFFClientOpenExt("", letter, context.get(), clientRead, clientWrite, clientSeek, clientClose,
                                     clientSize, clientMap, clientUnmap, options);
    TIFFOpenOptionsFree(options);

    if (!handle) {
        if (context->error)
            std::rethrow_exception(context->error);
        if (failureText)
            *failureText = context->firstError;
        return nullptr;
    }
    context.release();
    try {
        PassOnStreamFailure(handle);
    } catch (...) {
        Enclib::TIFFClose(handle);
        throw;
    }
    // What the open said is no failure of what comes next.
    contextOf(TIFFClientdata(handle))->firstError.clear();
    return handle;
}

}  // namespace

TIFF* TIFFOpen(TStream& stream, TTiffOpenMode mode)
{
    return openHandle(stream, mode, nullptr);
}

TiffHandle OpenTiff(TStream& stream, TTiffOpenMode mode)
{
    std::string text;
    TiffHandle handle(openHandle(stream, mode, &text));
    if (!handle) {
        FailureInfo failure = FailureOfKind(mode == omRead ? FailureKind::NotTiff : FailureKind::Unknown);
        failure.libraryText = text;
        RaiseTiffError("TIFFOpen", std::move(failure));
    }
    return handle;
}

void TIFFClose(TIFF* handle) noexcept
{
    if (!handle)
        return;
    ClientContext* c = contextOf(TIFFClientdata(handle));
    ::TIFFClose(handle);
    delete c;
}

int32_t TiffImageCount(TIFF* handle)
{
    ::TIFFSetDirectory(handle, 0);
    int32_t count = 1;
    // libtiff ends the walk at a link of 0, an unreadable directory, and a
    // directory it has seen before (a chain that loops).
    while (::TIFFReadDirectory(handle) && count < INT32_MAX)
        ++count;
    PassOnStreamFailure(handle);
    return count;
}

void GetRequiredField(TIFF* handle, int32_t tag, void* value)
{
    checkedField(Access::Get, "TIFFGetField: Tag = ", handle, tag, value);
}

void GetRequiredField(TIFF* handle, int32_t tag, void* value1, void* value2, void* value3)
{
    checkedField(Access::Get, "TIFFGetField3: Tag = ", handle, tag, value1, value2, value3);
}

bool GetOptionalField(TIFF* handle, int32_t tag, void* value)
{
    return Call(::TIFFGetField, handle, static_cast<uint32_t>(tag), value) != 0;
}

bool GetOptionalField(TIFF* handle, int32_t tag, void* value1, void* value2)
{
    return Call(::TIFFGetField, handle, static_cast<uint32_t>(tag), value1, value2) != 0;
}

bool GetDefaultedField(TIFF* handle, int32_t tag, void* value)
{
    return Call(::TIFFGetFieldDefaulted, handle, static_cast<uint32_t>(tag), value) != 0;
}

void SetIntField(TIFF* handle, int32_t tag, int32_t value)
{
    // libtiff reads the variadic value as the tag's own type: 16-bit tags are
    // promoted to int, 32-bit ones are read as uint32, so an int serves both.
    checkedField(Access::Set, "TIFFSetIntField: Tag = ", handle, tag, static_cast<int>(value));
}

void SetFloatField(TIFF* handle, int32_t tag, float value)
{
    checkedField(Access::Set, "TIFFSetFloatField: Tag = ", handle, tag, static_cast<double>(value));
}

void SetTextField(TIFF* handle, int32_t tag, const char* value)
{
    checkedField(Access::Set, "TIFFSetField: Tag = ", handle, tag, value);
}

void SetColorMap(TIFF* handle, const uint16_t* red, const uint16_t* green, const uint16_t* blue)
{
    if (Call(::TIFFSetField, handle, uint32_t{TIFFTAG_COLORMAP}, red, green, blue) == 0)
        RaiseTiffError("TIFFSetColormap");
}

bool RequiresMappedStream(TIFF* handle)
{
    uint16_t compression = COMPRESSION_NONE;
    ::TIFFGetField(handle, TIFFTAG_COMPRESSION, &compression);
    const ClientContext* c = contextOf(TIFFClientdata(handle));
    return ::TIFFIsTiled(handle) && compression == COMPRESSION_NONE && !c->mapped;
}

void ClearLibraryText(TIFF* handle)
{
    contextOf(TIFFClientdata(handle))->firstError.clear();
}

void AddFailureContext(TIFF* handle, int32_t page, FailureInfo& failure)
{
    if (failure.page == 0)
        failure.page = page;
    if (failure.libraryText.empty())
        failure.libraryText = contextOf(TIFFClientdata(handle))->firstError;
    const bool compression =
        failure.kind == FailureKind::LzwCompression || failure.kind == FailureKind::UnsupportedCompression;
    if (compression && failure.name.empty()) {
        if (const TIFFCodec* codec = ::TIFFFindCODEC(static_cast<uint16_t>(failure.value)); codec && codec->name)
            failure.name = codec->name;
    }
}

bool DataBeyondEnd(TIFF* handle)
{
    const ClientContext* c = contextOf(TIFFClientdata(handle));
    const int64_t size = c->stream->GetSize();
    const uint32_t striles = ::TIFFIsTiled(handle) ? ::TIFFNumberOfTiles(handle) : ::TIFFNumberOfStrips(handle);
    for (uint32_t i = 0; i < striles; ++i) {
        const uint64_t offset = ::TIFFGetStrileOffset(handle, i);
        const uint64_t count = ::TIFFGetStrileByteCount(handle, i);
        if (size < 0 || offset > static_cast<uint64_t>(size) || count > static_cast<uint64_t>(size) - offset)
            return true;
    }
    PassOnStreamFailure(handle);
    return false;
}

bool FaxCodesDecodeCleanly(TIFF* handle)
{
    // libtiff's fax decoder keeps its runs apart from the rows it fills, so a
    // fill that does nothing leaves the decoding of the codes as it is.
    // The fill's type, which tiffio.h leaves out: libtiff's TIFFFaxFillFunc.
    using FaxFill = void (*)(unsigned char* row, uint32_t* runs, uint32_t* end, uint32_t width);
    FaxFill fill = nullptr;
    if (!::TIFFGetField(handle, TIFFTAG_FAXFILLFUNC, &fill))
        return false;
    const FaxFill noFill = [](unsigned char*, uint32_t*, uint32_t*, uint32_t) {};
    ::TIFFSetField(handle, TIFFTAG_FAXFILLFUNC, noFill);
    uint32_t height = 0;
    ::TIFFGetField(handle, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(::TIFFScanlineSize(handle), 1)));
    const ClientContext* c = contextOf(TIFFClientdata(handle));
    const uint64_t messages = c->messages;
    bool clean = true;
    for (uint32_t y = 0; y < height && clean; ++y)
        clean = ::TIFFReadScanline(handle, row.data(), y, 0) == 1 && c->messages == messages;
    ::TIFFSetField(handle, TIFFTAG_FAXFILLFUNC, fill);
    PassOnStreamFailure(handle);
    return clean;
}

uint64_t MessageCount(TIFF* handle)
{
    return contextOf(TIFFClientdata(handle))->messages;
}

uint16_t ResolutionToDpi(TIFF* handle, int32_t tag, uint16_t unit)
{
    float value = 0;
    const int found = ::TIFFGetField(handle, static_cast<uint32_t>(tag), &value);
    PassOnStreamFailure(handle);
    if (!found)
        return 0;
    double dpi = unit == RESUNIT_INCH ? static_cast<double>(value) : static_cast<double>(value) * 2.54;
    dpi = std::rint(dpi);
    if (!std::isfinite(dpi) || std::fabs(dpi) > 9.0e15)
        return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(dpi));
}

struct RgbaBandReader::Image : TIFFRGBAImage {};

RgbaBandReader::RgbaBandReader(TIFF* handle) : m_handle(handle), m_image(std::make_unique<Image>())
{
    TIFFRGBAImage* image = m_image.get();
    char message[1024] = {0};
    m_ok = ::TIFFRGBAImageOK(handle, message) && ::TIFFRGBAImageBegin(image, handle, 1, message);
    if (m_ok)
        image->req_orientation = ORIENTATION_TOPLEFT;
    PassOnStreamFailure(handle);
}

RgbaBandReader::~RgbaBandReader()
{
    if (m_ok)
        ::TIFFRGBAImageEnd(m_image.get());
}

bool RgbaBandReader::ReadRows(uint32_t firstRow, uint32_t rows, uint32_t* raster)
{
    if (!m_ok)
        return false;
    TIFFRGBAImage* image = m_image.get();
    if (firstRow >= image->height || rows == 0 || rows > image->height - firstRow)
        return false;
    image->row_offset = static_cast<int>(firstRow);
    image->col_offset = 0;
    const int result = ::TIFFRGBAImageGet(image, raster, image->width, rows);
    PassOnStreamFailure(m_handle);
    return result == 1;
}

uint32_t RgbaBandReader::NaturalBandHeight() const
{
    // libtiff flips a page stored bottom-up within the rows of one call, so such
    // a page has to be decoded in one piece.
    const TIFFRGBAImage* image = m_image.get();
    if (!m_ok || (image->orientation != ORIENTATION_TOPLEFT && image->orientation != ORIENTATION_TOPRIGHT))
        return 0;
    uint32_t rows = 0;
    if (::TIFFIsTiled(m_handle)) {
        if (!::TIFFGetField(m_handle, TIFFTAG_TILELENGTH, &rows))
            rows = 0;
    } else if (!::TIFFGetField(m_handle, TIFFTAG_ROWSPERSTRIP, &rows)) {
        rows = 0;
    }
    return rows;
}

}  // namespace Enclib
