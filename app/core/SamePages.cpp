// SamePages: both streams decoded page by page, each through one page reader, and compared.
#include "app/core/SamePages.h"

#include "tiff/EnTifGr.h"
#include "tiff/TiffPages.h"

#include <cstdint>
#include <cstring>

namespace {

bool samePalette(TDibGraphic& a, TDibGraphic& b)
{
    const TMaxLogPalette& pa = *a.GetPalettePtr();
    const TMaxLogPalette& pb = *b.GetPalettePtr();
    if (pa.palNumEntries != pb.palNumEntries || pa.palNumEntries > 256)
        return false;
    return std::memcmp(pa.palPalEntry, pb.palPalEntry, sizeof pa.palPalEntry[0] * pa.palNumEntries) == 0;
}

// Only the bits of the pixels count: a row's padding up to its stored length
// holds nothing.
bool samePixels(const TDibGraphic& a, const TDibGraphic& b)
{
    const uint64_t rowBits = static_cast<uint64_t>(a.GetWidth()) * GetBitDepth(a.GetImageFormat());
    const size_t wholeBytes = static_cast<size_t>(rowBits / 8);
    const unsigned restBits = static_cast<unsigned>(rowBits % 8);
    // Pixels lie from the high bit of a byte down.
    const uint8_t restMask = static_cast<uint8_t>(0xFF00u >> restBits);
    for (int32_t row = 0; row < a.GetHeight(); ++row) {
        const uint8_t* ra = a.GetScanLine(row);
        const uint8_t* rb = b.GetScanLine(row);
        if (std::memcmp(ra, rb, wholeBytes) != 0)
            return false;
        if (restBits != 0 && ((ra[wholeBytes] ^ rb[wholeBytes]) & restMask) != 0)
            return false;
    }
    return true;
}

bool samePage(TDibGraphic& a, TDibGraphic& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetImageFormat() != b.GetImageFormat() ||
        a.GetXDotsPerInch() != b.GetXDotsPerInch() || a.GetYDotsPerInch() != b.GetYDotsPerInch())
        return false;
    if (a.GetImageFormat() != ifTrueColor && !samePalette(a, b))
        return false;
    return samePixels(a, b);
}

}  // namespace

PagesCompared ComparePages(TStream& first, TStream& second)
{
    bool readingSecond = false;
    try {
        // Each chain is walked once, so a long document costs no more than reading it.
        TTiffPageReader firstPages(first);
        readingSecond = true;
        TTiffPageReader secondPages(second);
        readingSecond = false;
        const int32_t count = firstPages.PageCount();
        if (count < 1 || secondPages.PageCount() != count)
            return PagesCompared::Different;
        TTiffGraphic a;
        TTiffGraphic b;
        for (int32_t page = 1; page <= count; ++page) {
            firstPages.LoadPage(a, page);
            readingSecond = true;
            secondPages.LoadPage(b, page);
            readingSecond = false;
            if (!samePage(a, b))
                return PagesCompared::Different;
        }
        return PagesCompared::Same;
    } catch (...) {
        // Whatever cannot be read is not known to be the same.
        return readingSecond ? PagesCompared::SecondUnreadable : PagesCompared::Different;
    }
}
