// TiffPages: reading and writing the pages of one TIFF through one library handle.
#include "tiff/TiffPages.h"

#include <tiffio.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

// An unsigned number of `bytes` bytes at offset, in the file's byte order; false
// when it lies beyond the end of the stream.
bool readUnsigned(TStream& stream, uint64_t offset, int bytes, bool littleEndian, uint64_t& value)
{
    uint8_t raw[8] = {};
    if (offset > static_cast<uint64_t>(INT64_MAX - 8) ||
        stream.Seek(static_cast<int64_t>(offset), soBeginning) != static_cast<int64_t>(offset) ||
        stream.Read(raw, bytes) != bytes)
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(raw[littleEndian ? i : bytes - 1 - i]) << (8 * i);
    return true;
}

// Raises when the link after the last directory read points beyond the end of
// the stream or to a directory libtiff could not read.
void checkLinkAfter(TStream& stream, const std::vector<uint64_t>& offsets)
{
    uint8_t header[4] = {};
    stream.SetPosition(0);
    if (stream.Read(header, 4) != 4)
        return;
    const bool little = header[0] == 'I';
    const bool big = (little ? header[2] : header[3]) == 43;
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const int linkBytes = big ? 8 : 4;

    const std::string nextPage = std::to_string(offsets.size() + 1);
    const uint64_t last = offsets.back();
    uint64_t count = 0, next = 0;
    if (!readUnsigned(stream, last, countBytes, little, count) ||
        !readUnsigned(stream, last + countBytes + count * entryBytes, linkBytes, little, next))
        throw ETiffError("the file ends inside page " + std::to_string(offsets.size()));
    if (next == 0 || std::set<uint64_t>(offsets.begin(), offsets.end()).count(next) != 0)
        return;
    uint64_t nextCount = 0, link = 0;
    if (!readUnsigned(stream, next, countBytes, little, nextCount))
        throw ETiffError("the file ends before page " + nextPage);
    if (nextCount > static_cast<uint64_t>(INT64_MAX) / entryBytes - next ||
        !readUnsigned(stream, next + countBytes + nextCount * entryBytes, linkBytes, little, link))
        throw ETiffError("the file ends inside page " + nextPage);
    throw ETiffError("page " + nextPage + " cannot be read: its directory is damaged");
}

// Whether the page at the handle's last directory says it is the last of the
// document (its PageNumber tag counts as many pages as the chain has).
bool saysItIsTheLastPage(TIFF* handle, uint64_t lastOffset, size_t pages)
{
    uint16_t number = 0, total = 0;
    return Enclib::Call(::TIFFSetSubDirectory, handle, lastOffset) &&
           Enclib::GetOptionalField(handle, TIFFTAG_PAGENUMBER, &number, &total) && total == pages;
}

// libtiff ends its walk quietly where the link to the next directory points
// beyond the end of the file or to a directory it cannot read, which is what a
// fax whose transfer broke off looks like. Such a chain is refused, so that a
// torn document never passes for a shorter one; a chain that ends with a link
// of 0, or loops back to a directory already read, is whole, and so is one
// whose last page says that it is the last (some writers leave a stray link
// behind it).
void checkChainEnd(TStream& stream, TIFF* handle, const std::vector<uint64_t>& offsets)
{
    try {
        checkLinkAfter(stream, offsets);
    } catch (const ETiffError&) {
        if (!saysItIsTheLastPage(handle, offsets.back(), offsets.size()))
            throw;
    }
}

}  // namespace

TTiffPageReader::TTiffPageReader(TStream& stream) : m_stream(stream)
{
    openOn(stream);
}

TTiffPageReader::~TTiffPageReader() = default;

void TTiffPageReader::openOn(TStream& stream)
{
    stream.SetPosition(0);
    m_handle = Enclib::OpenTiff(stream, omRead);
    // The walk GetImageCount makes: it ends at a link of 0, at a directory that
    // cannot be read, and at one seen before.
    m_offsets.clear();
    m_offsets.push_back(Enclib::Call(::TIFFCurrentDirOffset, m_handle.get()));
    while (m_offsets.size() < INT32_MAX && Enclib::Call(::TIFFReadDirectory, m_handle.get()))
        m_offsets.push_back(Enclib::Call(::TIFFCurrentDirOffset, m_handle.get()));
    checkChainEnd(stream, m_handle.get(), m_offsets);
}

void TTiffPageReader::LoadPage(TTiffGraphic& graphic, int32_t pageNumber)
{
    if (pageNumber < 1 || pageNumber > PageCount())
        TTiffGraphic::RaisePageNotFound(pageNumber);
    try {
        loadPage(graphic, pageNumber);
    } catch (ETiffError& e) {
        Enclib::AddFailureContext(m_handle.get(), pageNumber, e.Failure());
        throw;
    } catch (EReviriduError& e) {
        Enclib::AddFailureContext(m_handle.get(), pageNumber, e.Failure());
        throw;
    }
}

void TTiffPageReader::loadPage(TTiffGraphic& graphic, int32_t pageNumber)
{
    const uint64_t offset = m_offsets[static_cast<size_t>(pageNumber - 1)];
    for (;;) {
        if (!Enclib::Call(::TIFFSetSubDirectory, m_handle.get(), offset))
            TTiffGraphic::RaisePageNotFound(pageNumber);
        // Only what libtiff says about this page may explain its failure.
        Enclib::ClearLibraryText(m_handle.get());
        try {
            m_damagedRows = 0;
            m_damagedRows =
                graphic.ReadCurrentPage(m_handle.get(), m_copy != nullptr || dynamic_cast<TMemoryStream*>(&m_stream),
                                        graphic.RowsPerStrip, kMaxConvertedPageBytes);
            return;
        } catch (const TTiffGraphic::NeedsMemoryCopy&) {
        }
        // From here on every page is read from one memory copy of the whole stream,
        // whose directories lie at the same offsets.
        auto copy = std::make_unique<TMemoryStream>();
        TTiffGraphic::CopyTail(m_stream, 0, *copy);
        m_handle.reset();
        m_copy = std::move(copy);
        openOn(*m_copy);
    }
}

TTiffPageWriter::TTiffPageWriter(TStream& stream) : m_stream(stream)
{}

TTiffPageWriter::~TTiffPageWriter() = default;

void TTiffPageWriter::Append(TTiffGraphic& graphic)
{
    if (m_failed)
        RaiseTiffError("TIFFWriteDirectory");
    graphic.CheckWritable();
    if (!m_handle) {
        // libtiff's "w" would write its header over bytes the stream holds.
        if (m_stream.GetSize() != 0)
            RaiseTiffError("TIFFOpen");
        m_stream.SetPosition(0);
        m_handle = Enclib::OpenTiff(m_stream, omWrite);
    }
    try {
        graphic.WritePage(m_handle.get(), graphic.RowsPerStrip);
        if (Enclib::Call(::TIFFWriteDirectory, m_handle.get()) != 1)
            Enclib::RaiseWriteFailure(m_handle.get(), "TIFFWriteDirectory");
    } catch (...) {
        // The handle holds a half-written page; closing it completes what it can.
        m_failed = true;
        m_handle.reset();
        throw;
    }
}
