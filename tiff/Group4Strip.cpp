// Group4Strip: a page's stored Group 4 strip read as it is, and a page image coded as one Group 4 strip in pieces.
#include "tiff/Group4Strip.h"

#include "tiff/PageBits.h"
#include "tiff/TiffPages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The bytes libtiff's encoder gathers before it hands them to the stream: a
// strip of a large page reaches the stream in pieces of this size, each kept as
// it comes, rather than as one block that would grow and be copied.
constexpr tmsize_t kPieceBytes = 256 * 1024;

// A stream that keeps every write at its end as a piece of its own, so that a
// strip written in pieces can be handed over without being copied or gathered.
// A write over bytes already there (libtiff rewrites its header) goes into the
// pieces that hold them. Reads give nothing: libtiff only writes here.
class PieceStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override
    {
        if (count <= 0)
            return 0;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        try {
            if (m_position > m_size)
                append(std::vector<uint8_t>(static_cast<size_t>(m_position - m_size)));
            const int64_t over = std::min(count, m_size - m_position);
            if (over > 0)
                overwrite(bytes, over);
            if (over < count)
                append(std::vector<uint8_t>(bytes + over, bytes + count));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        m_position += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int64_t base = origin == soEnd ? m_size : origin == soCurrent ? m_position : 0;
        if (base + offset < 0)
            return -1;
        m_position = base + offset;
        return m_position;
    }
    int64_t GetSize() override { return m_size; }
    void SetSize(int64_t) override { throw EStreamError("A piece stream cannot change its size"); }

    // The pieces that hold [offset, offset + count), moved out. Where the range
    // does not begin and end at the edges of pieces, its bytes are gathered into
    // one piece instead. Throws std::bad_alloc.
    std::vector<std::vector<uint8_t>> Take(int64_t offset, int64_t count)
    {
        const int64_t end = offset + count;
        bool edgesMeet = true;
        forEachPiece([&](std::vector<uint8_t>&, int64_t from,
                         int64_t to) { edgesMeet = edgesMeet && from >= offset && to <= end; },
                     offset, end);
        std::vector<std::vector<uint8_t>> taken;
        if (edgesMeet) {
            forEachPiece([&](std::vector<uint8_t>& piece, int64_t, int64_t) { taken.push_back(std::move(piece)); },
                         offset, end);
            return taken;
        }
        std::vector<uint8_t>& whole = taken.emplace_back(static_cast<size_t>(count));
        forEachPiece(
            [&](std::vector<uint8_t>& piece, int64_t from, int64_t to) {
                const int64_t a = std::max(from, offset), b = std::min(to, end);
                std::memcpy(whole.data() + (a - offset), piece.data() + (a - from), static_cast<size_t>(b - a));
            },
            offset, end);
        return taken;
    }

private:
    void append(std::vector<uint8_t> piece)
    {
        m_size += static_cast<int64_t>(piece.size());
        m_pieces.push_back(std::move(piece));
    }
    // Calls use(piece, its first offset, the offset after it) for every piece
    // that holds bytes of [begin, end).
    template <class Use>
    void forEachPiece(Use use, int64_t begin, int64_t end)
    {
        int64_t at = 0;
        for (std::vector<uint8_t>& piece : m_pieces) {
            const int64_t next = at + static_cast<int64_t>(piece.size());
            if (at < end && next > begin)
                use(piece, at, next);
            at = next;
        }
    }
    void overwrite(const uint8_t* bytes, int64_t count)
    {
        const int64_t begin = m_position, end = m_position + count;
        forEachPiece(
            [&](std::vector<uint8_t>& piece, int64_t from, int64_t to) {
                const int64_t a = std::max(from, begin), b = std::min(to, end);
                std::memcpy(piece.data() + (a - from), bytes + (a - begin), static_cast<size_t>(b - a));
            },
            begin, end);
    }

    std::vector<std::vector<uint8_t>> m_pieces;
    int64_t m_size = 0;
    int64_t m_position = 0;
};

}  // namespace

TGroup4Strip TGroup4Encoder::Encode(const TDibGraphic& page)
{
    if (page.GetImageFormat() != ifBlackWhite)
        throw EReviriduError("CCITT Group 4 compression not supported with " + ImageFormatStr(page.GetImageFormat()) +
                             " images");
    if (page.GetWidth() <= 0 || page.GetHeight() <= 0)
        throw EReviriduError("Cannot write an empty image");
    TGroup4Strip strip;
    strip.Width = static_cast<uint32_t>(page.GetWidth());
    strip.Height = static_cast<uint32_t>(page.GetHeight());
    strip.XDotsPerInch = static_cast<uint16_t>(page.GetXDotsPerInch());
    strip.YDotsPerInch = static_cast<uint16_t>(page.GetYDotsPerInch());

    // libtiff codes a whole page handed over as one strip into the stream it
    // writes; the strip's pieces are then taken from there, where its directory
    // says they lie.
    PieceStream coded;
    const Enclib::TiffHandle handle = Enclib::OpenTiff(coded, omWrite);
    TIFF* h = handle.get();
    Enclib::SetIntField(h, TIFFTAG_IMAGEWIDTH, static_cast<int32_t>(strip.Width));
    Enclib::SetIntField(h, TIFFTAG_IMAGELENGTH, static_cast<int32_t>(strip.Height));
    Enclib::SetIntField(h, TIFFTAG_BITSPERSAMPLE, 1);
    Enclib::SetIntField(h, TIFFTAG_SAMPLESPERPIXEL, 1);
    Enclib::SetIntField(h, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    Enclib::SetIntField(h, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    Enclib::SetIntField(h, TIFFTAG_ROWSPERSTRIP, static_cast<int32_t>(strip.Height));
    // libtiff would gather the whole strip in a buffer of the decoded page's
    // size before it writes any of it.
    if (TIFFWriteBufferSetup(h, nullptr, kPieceBytes) != 1)
        RaiseTiffError("TIFFWriteEncodedStrip");

    // The page holds 0 for black; a min-is-white CCITT row holds 1 for black.
    // The rows are handed over one at a time and libtiff codes them into the
    // one strip as they come, so a page costs its own memory and its code only.
    const size_t rowBytes = (static_cast<size_t>(strip.Width) + 7) / 8;
    m_row.resize(rowBytes);
    for (uint32_t y = 0; y < strip.Height; ++y) {
        ComplementBytes(m_row.data(), page.GetScanLine(static_cast<int32_t>(y)), rowBytes);
        if (Enclib::Call(::TIFFWriteScanline, h, m_row.data(), y, 0) < 0)
            RaiseTiffError("TIFFWriteEncodedStrip");
    }
    if (Enclib::Call(::TIFFFlushData, h) != 1)
        RaiseTiffError("TIFFWriteEncodedStrip");
    const uint64_t offset = Enclib::Call(::TIFFGetStrileOffset, h, 0);
    const uint64_t count = Enclib::Call(::TIFFGetStrileByteCount, h, 0);
    if (count == 0 || offset + count > static_cast<uint64_t>(coded.GetSize()))
        RaiseTiffError("TIFFWriteEncodedStrip");
    strip.Pieces = coded.Take(static_cast<int64_t>(offset), static_cast<int64_t>(count));
    return strip;
}

bool TTiffPageReader::LocateGroup4Strip(int32_t pageNumber, TGroup4Strip& strip)
{
    if (pageNumber < 1 || pageNumber > PageCount())
        TTiffGraphic::RaisePageNotFound(pageNumber);
    m_damagedRows = 0;
    TIFF* h = m_handle.get();
    if (!Enclib::Call(::TIFFSetSubDirectory, h, m_offsets[static_cast<size_t>(pageNumber - 1)]))
        TTiffGraphic::RaisePageNotFound(pageNumber);

    // Tags of a directory already read: libtiff answers them from memory. A tag
    // that is missing keeps the value it starts with.
    uint16_t compression = 0, bitsPerSample = 0, samples = 0, photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t fillOrder = FILLORDER_MSB2LSB, unit = RESUNIT_INCH;
    uint32_t width = 0, height = 0, options = 0;
    Enclib::GetOptionalField(h, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_CCITTFAX4 || Enclib::Call(::TIFFIsTiled, h))
        return false;
    Enclib::GetOptionalField(h, TIFFTAG_IMAGEWIDTH, &width);
    Enclib::GetOptionalField(h, TIFFTAG_IMAGELENGTH, &height);
    Enclib::GetDefaultedField(h, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    Enclib::GetDefaultedField(h, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Enclib::GetDefaultedField(h, TIFFTAG_FILLORDER, &fillOrder);
    Enclib::GetOptionalField(h, TIFFTAG_PHOTOMETRIC, &photometric);
    Enclib::GetOptionalField(h, TIFFTAG_GROUP4OPTIONS, &options);
    Enclib::GetOptionalField(h, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (bitsPerSample != 1 || samples != 1 || (options & GROUP4OPT_UNCOMPRESSED) != 0 ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return false;
    // A page the reader would refuse is left to it, so that it gets the same
    // answer whatever the output.
    if (width == 0 || height == 0 || width > INT32_MAX || DecodedPageBytes(width, height, 1) > kMaxConvertedPageBytes)
        return false;
    if (Enclib::Call(::TIFFNumberOfStrips, h) != 1)
        return false;
    // A strip reaching beyond the stream's end is a broken directory: the page is
    // left to the reader.
    TStream& stream = m_copy ? static_cast<TStream&>(*m_copy) : m_stream;
    const uint64_t count = Enclib::Call(::TIFFGetStrileByteCount, h, 0);
    const uint64_t offset = Enclib::Call(::TIFFGetStrileOffset, h, 0);
    const auto streamSize = static_cast<uint64_t>(stream.GetSize());
    if (count == 0 || offset == 0 || count > streamSize || offset > streamSize - count)
        return false;
    // Passed on as it is, a damaged strip would hide its damage: a page whose
    // rows libtiff has to mend is left to the reader, which mends and counts them.
    if (!Enclib::FaxCodesDecodeCleanly(h))
        return false;

    strip.Width = width;
    strip.Height = height;
    strip.XDotsPerInch = Enclib::ResolutionToDpi(h, TIFFTAG_XRESOLUTION, unit);
    strip.YDotsPerInch = Enclib::ResolutionToDpi(h, TIFFTAG_YRESOLUTION, unit);
    strip.Pieces.clear();
    strip.Source = nullptr;
    if (fillOrder == FILLORDER_LSB2MSB) {
        // Bits in reverse order are put in order once, here.
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        if (Enclib::Call(::TIFFReadRawStrip, h, 0, bytes.data(), static_cast<int64_t>(count)) != static_cast<int64_t>(count))
            return false;
        ::TIFFReverseBits(bytes.data(), static_cast<int64_t>(count));
        strip.Pieces.push_back(std::move(bytes));
        return true;
    }
    strip.Source = &stream;
    strip.Offset = offset;
    strip.Length = count;
    return true;
}
