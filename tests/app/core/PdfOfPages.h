// The PDF that pages of a TIFF source make, written as the job writes it: what
// the PDF tests compare the job's files with.
#pragma once

#include "app/core/PdfDocument.h"
#include "platform/Stream.h"
#include "tiff/TiffPages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The PDF of pages [first, last] of the source, dated date.
inline std::string PdfOfPages(const std::vector<uint8_t>& source, int32_t first, int32_t last, int64_t date)
{
    TMemoryStream in;
    in.WriteBuffer(source.data(), static_cast<int64_t>(source.size()));
    TTiffPageReader reader(in);
    TTiffGraphic graphic;
    PdfDocument pdf(date);
    for (int32_t p = first; p <= last; ++p)
        pdf.AddSourcePage(reader, p, graphic);
    TMemoryStream out;
    pdf.Write(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
}

}  // namespace testsupport
