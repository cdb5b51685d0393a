// TiffPages: reading and writing the pages of one TIFF through one library handle.
#include "tiff/TiffPages.h"

#include <cstdint>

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
    m_offsets.push_back(Enclib::TIFFCurrentDirOffset(m_handle.get()));
    while (m_offsets.size() < INT32_MAX && Enclib::TIFFReadDirectory(m_handle.get()))
        m_offsets.push_back(Enclib::TIFFCurrentDirOffset(m_handle.get()));
}

void TTiffPageReader::LoadPage(TTiffGraphic& graphic, int32_t pageNumber)
{
    if (pageNumber < 1 || pageNumber > PageCount())
        TTiffGraphic::RaisePageNotFound(pageNumber);
    const uint64_t offset = m_offsets[static_cast<size_t>(pageNumber - 1)];
    for (;;) {
        if (!Enclib::TIFFSetSubDirectory(m_handle.get(), offset))
            TTiffGraphic::RaisePageNotFound(pageNumber);
        try {
            graphic.ReadCurrentPage(m_handle.get(), m_copy != nullptr || dynamic_cast<TMemoryStream*>(&m_stream),
                                    graphic.RowsPerStrip);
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
        if (Enclib::TIFFWriteDirectory(m_handle.get()) != 1)
            RaiseTiffError("TIFFWriteDirectory");
    } catch (...) {
        // The handle holds a half-written page; closing it completes what it can.
        m_failed = true;
        m_handle.reset();
        throw;
    }
}
