// PdfDocument: pages as one PDF document, every page one lossless image, its file structure made by qpdf.
#pragma once

#include "imaging/EnDiGrph.h"
#include "platform/Stream.h"
#include "tiff/Group4Strip.h"
#include "tiff/TiffPages.h"

#include <cstdint>
#include <memory>

// Collects the pages of one PDF document and writes the document at the end.
// Every page is one image filling the page, its size in points taken from the
// image's own horizontal and vertical resolution (a resolution of 0 is the one a
// page image takes then, the display's). A page with a side longer than 200
// inches, more than a PDF page may have at the default unit, is measured in a
// larger unit (UserUnit, PDF 1.6), so that it keeps its real size. Black-and-white pages are CCITT Group 4
// images, all others Flate-compressed grey, indexed or RGB images: nothing is
// lost. The bytes depend only on the pages and the document date: no clock is
// read, and the document's ID is derived from its content, so the same pages
// always give the same file. A page's coded data is kept in memory until Write,
// except a stored strip, which Write reads from its source.
class PdfDocument {
public:
    // documentDate: seconds since 1970-01-01 00:00 UTC, the document's creation and
    // modification date (the conversion takes the source's modification time).
    explicit PdfDocument(int64_t documentDate);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds a page whose image is the coded Group 4 strip, taken as it is. A strip
    // that lies in a stream (strip.Source) is read from there by Write, which the
    // stream must outlive unchanged.
    void AddGroup4Page(TGroup4Strip strip);
    // Adds a page image: a black-and-white page coded once with Group 4 by libtiff,
    // a grey, paletted or true-colour page compressed with Flate. Raises
    // EReviriduError for a page without pixels, ETiffError when the coding fails.
    void AddPage(TDibGraphic& page);

    // Adds page pageNumber of a source: a page stored as one Group 4 strip goes in
    // as it is stored, without decoding, read from the reader's stream by Write
    // (which the stream must outlive unchanged); any other is loaded into graphic,
    // added as a page image, and cleared from graphic, so that a page's pixels
    // and its code are held together only while it is coded. Raises as the
    // reader's LoadPage and AddPage do.
    void AddSourcePage(TTiffPageReader& reader, int32_t pageNumber, TTiffGraphic& graphic);

    int32_t PageCount() const;

    // Writes the whole document into the stream from its position. Throws what the
    // streams throw (EStreamError when a write falls short or a source strip
    // cannot be read), and std::exception from qpdf for a document it cannot write.
    void Write(TStream& output);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The document date as PDF writes it, "D:YYYYMMDDHHmmSSZ" in UTC.
std::string PdfDateOf(int64_t secondsSinceEpoch);
