// Group4Strip: a page's stored Group 4 strip read as it is, and a page image coded as one Group 4 strip.
#include "tiff/Group4Strip.h"

#include "tiff/PageBits.h"
#include "tiff/TiffPages.h"

#include <tiffio.h>

#include <cstring>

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
    // writes; the strip's bytes are then taken from there, where its directory
    // says they lie.
    m_coded.SetSize(0);
    m_coded.SetPosition(0);
    const Enclib::TiffHandle handle = Enclib::OpenTiff(m_coded, omWrite);
    TIFF* h = handle.get();
    Enclib::SetIntField(h, TIFFTAG_IMAGEWIDTH, static_cast<int32_t>(strip.Width));
    Enclib::SetIntField(h, TIFFTAG_IMAGELENGTH, static_cast<int32_t>(strip.Height));
    Enclib::SetIntField(h, TIFFTAG_BITSPERSAMPLE, 1);
    Enclib::SetIntField(h, TIFFTAG_SAMPLESPERPIXEL, 1);
    Enclib::SetIntField(h, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    Enclib::SetIntField(h, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    Enclib::SetIntField(h, TIFFTAG_ROWSPERSTRIP, static_cast<int32_t>(strip.Height));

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
    if (count == 0 || offset + count > static_cast<uint64_t>(m_coded.GetSize()))
        RaiseTiffError("TIFFWriteEncodedStrip");
    strip.Bytes.assign(m_coded.Memory() + offset, m_coded.Memory() + offset + count);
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
    strip.Bytes.clear();
    strip.Source = nullptr;
    if (fillOrder == FILLORDER_LSB2MSB) {
        // Bits in reverse order are put in order once, here.
        strip.Bytes.resize(static_cast<size_t>(count));
        if (Enclib::Call(::TIFFReadRawStrip, h, 0, strip.Bytes.data(), static_cast<int64_t>(count)) !=
            static_cast<int64_t>(count))
            return false;
        ::TIFFReverseBits(strip.Bytes.data(), static_cast<int64_t>(count));
        return true;
    }
    strip.Source = &stream;
    strip.Offset = offset;
    strip.Length = count;
    return true;
}
