// TiffPages: the pages of one TIFF read, and a TIFF's pages written, through one open library handle.
#pragma once

#include "tiff/EnTifGr.h"
#include "tiff/Group4Strip.h"

#include <cstdint>
#include <memory>
#include <vector>

// Reads the pages of the TIFF that a stream holds, in any order, through one
// handle: the chain of directories is walked once, when the reader opens, and a
// page is then selected by its directory's offset. Pages load exactly as
// TTiffGraphic::SingleLoadFromStream loads them.
class TTiffPageReader {
public:
    // Opens the TIFF that begins at position 0 of the stream and walks its chain.
    // Raises ETiffError "ETiffError TIFFOpen" when the stream holds no readable
    // TIFF, and an ETiffError that says where ("the file ends before page 4",
    // "the file ends inside page 3", "page 4 cannot be read: its directory is
    // damaged") when the chain links to a directory beyond the end of the stream
    // or one that cannot be read: a torn file is not a shorter document. A chain
    // that loops ends at the loop. The stream must outlive the reader; it is
    // read, never closed.
    explicit TTiffPageReader(TStream& stream);
    ~TTiffPageReader();
    TTiffPageReader(const TTiffPageReader&) = delete;
    TTiffPageReader& operator=(const TTiffPageReader&) = delete;

    // Pages in the chain, at least 1: GetImageCount's count.
    int32_t PageCount() const { return static_cast<int32_t>(m_offsets.size()); }
    // Loads page pageNumber (from 1 to PageCount) into the graphic, with its
    // Compression and RowsPerStrip; raises as SingleLoadFromStream does, and
    // ETiffError "TIFFSetDirectory: Page = N" for a number outside the chain. A
    // page that would decode to more than kMaxConvertedPageBytes is refused
    // before anything is allocated ("page too large: ..."). An imaging error
    // raised for the page carries the page's number and libtiff's first error
    // message about it (see FailureInfo).
    void LoadPage(TTiffGraphic& graphic, int32_t pageNumber);
    // True, with the page's size and resolution in strip, when page pageNumber is
    // a black-and-white page stored as one Group 4 strip that serves as it is: one
    // sample of one bit, min-is-white or min-is-black (a CCITT page is always read
    // as min-is-white), no uncompressed mode, a page LoadPage would take, and a
    // strip that libtiff decodes without a word about it. Where the stored bytes
    // serve as they are, strip says where they lie (Source, Offset, Length): the
    // reader's stream must then stay open and unchanged while they are used; with
    // FillOrder 2 the bits are put in order into strip.Pieces. False for every other
    // page, which LoadPage then reads. Raises as LoadPage does for a number
    // outside the chain.
    bool LocateGroup4Strip(int32_t pageNumber, TGroup4Strip& strip);

    // The rows of the page last loaded or located that libtiff had to fill in
    // from damaged codes; 0 for a page it decoded without a word.
    uint32_t DamagedRows() const { return m_damagedRows; }

private:
    void openOn(TStream& stream);
    void loadPage(TTiffGraphic& graphic, int32_t pageNumber);

    TStream& m_stream;
    std::unique_ptr<TMemoryStream> m_copy;  // made once a page can be read only from memory
    Enclib::TiffHandle m_handle;
    std::vector<uint64_t> m_offsets;  // directory offset of every page
    uint32_t m_damagedRows = 0;
};

// Writes pages one after another into an empty stream as one TIFF, through one
// handle: every page's directory is written and linked when the page is
// appended, without walking the chain again. The bytes are those that
// TTiffGraphic::AppendToStream would give page by page.
class TTiffPageWriter {
public:
    // Nothing is written until the first page comes. The stream must outlive the
    // writer; it is written, never closed.
    explicit TTiffPageWriter(TStream& stream);
    ~TTiffPageWriter();
    TTiffPageWriter(const TTiffPageWriter&) = delete;
    TTiffPageWriter& operator=(const TTiffPageWriter&) = delete;

    // Appends the page with the graphic's Compression and RowsPerStrip, its
    // directory included: the stream then holds a complete TIFF. Raises as
    // AppendToStream does ("TIFFOpen" when the first page finds the stream not
    // empty); after a failure every further page is refused with "TIFFWriteDirectory".
    void Append(TTiffGraphic& graphic);

private:
    TStream& m_stream;
    Enclib::TiffHandle m_handle;
    bool m_failed = false;
};
