// Helpers shared by the TIFF page tests: streams from bytes, page comparison with an independent decode.
#pragma once

#include "tests/support/TiffBuilder.h"
#include "tiff/EnTifGr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tifftest {

inline void loadStream(TMemoryStream& stream, const std::vector<uint8_t>& bytes)
{
    stream.SetSize(0);
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

// Writes width and height as LONG values into the first directory of a
// little-endian classic TIFF, so that a tiny file claims a page of any size.
inline void claimSize(std::vector<uint8_t>& file, uint32_t width, uint32_t height)
{
    const uint32_t dir = uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
    const uint16_t n = uint16_t(file[dir] | file[dir + 1] << 8);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = dir + 2 + 12 * i;
        const uint16_t tag = uint16_t(file[e] | file[e + 1] << 8);
        if (tag != 256 && tag != 257)  // ImageWidth, ImageLength
            continue;
        const uint32_t v = tag == 256 ? width : height;
        file[e + 2] = 4;  // LONG
        file[e + 3] = 0;
        for (int k = 0; k < 4; ++k)
            file[e + 8 + k] = uint8_t(v >> (8 * k));
    }
}

inline std::vector<uint8_t> bytesOf(TMemoryStream& stream)
{
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

// Compares every pixel of the page with libtiff's own RGBA decode of page index
// of the file, allowing a difference of tolerance per component.
inline ::testing::AssertionResult pageMatchesRgba(const TDibGraphic& page, const std::vector<uint8_t>& tiff,
                                                  uint32_t index, int tolerance = 0)
{
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!testsupport::DecodeRgba(tiff, index, w, h, px))
        return ::testing::AssertionFailure() << "libtiff cannot decode";
    if (static_cast<int32_t>(w) != page.GetWidth() || static_cast<int32_t>(h) != page.GetHeight())
        return ::testing::AssertionFailure()
               << "size " << page.GetWidth() << "x" << page.GetHeight() << " vs " << w << "x" << h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const TRgb c = page.GetRGB(static_cast<int32_t>(x), static_cast<int32_t>(y));
            const uint32_t p = px[static_cast<size_t>(y) * w + x];
            const int dr = static_cast<int>((c >> 16) & 0xFF) - static_cast<int>(p & 0xFF);
            const int dg = static_cast<int>((c >> 8) & 0xFF) - static_cast<int>((p >> 8) & 0xFF);
            const int db = static_cast<int>(c & 0xFF) - static_cast<int>((p >> 16) & 0xFF);
            if (std::abs(dr) > tolerance || std::abs(dg) > tolerance || std::abs(db) > tolerance)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << c
                                                     << ", libtiff gives " << (p & 0xFFFFFF);
        }
    return ::testing::AssertionSuccess();
}

// Whether two pages hold the same picture.
inline ::testing::AssertionResult samePicture(const TDibGraphic& a, const TDibGraphic& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        for (int32_t x = 0; x < a.GetWidth(); ++x)
            if ((a.GetRGB(x, y) & 0xFFFFFF) != (b.GetRGB(x, y) & 0xFFFFFF))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
    return ::testing::AssertionSuccess();
}

}  // namespace tifftest
