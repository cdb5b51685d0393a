// Group4Strip: a black-and-white page as one CCITT Group 4 strip, taken from a TIFF as stored or coded by libtiff.
#pragma once

#include "imaging/EnDiGrph.h"
#include "platform/Stream.h"

#include <cstdint>
#include <vector>

// One black-and-white page coded as a single CCITT Group 4 (T.6) strip: the most
// significant bit of every byte first, runs of black coded as black, as libtiff
// writes a min-is-white Group 4 page.
struct TGroup4Strip {
    uint32_t Width = 0;
    uint32_t Height = 0;
    // Dots per inch as the page reader takes them from the page; 0 where the
    // page has no resolution (a page image would take the display's).
    uint16_t XDotsPerInch = 0;
    uint16_t YDotsPerInch = 0;
    // The coded bytes, unless Source is set: one piece after another. A page
    // coded by TGroup4Encoder stays in the pieces libtiff wrote it in, so that
    // its code is never held twice, not even while it is gathered.
    std::vector<std::vector<uint8_t>> Pieces;
    // Where a strip stored in a stream lies, when it is not in Bytes: Length bytes
    // of Source from Offset, in the order they serve as they are.
    TStream* Source = nullptr;
    uint64_t Offset = 0;
    uint64_t Length = 0;
};

// Codes black-and-white page images (ifBlackWhite, 0 black and 1 white) as one
// Group 4 strip each with libtiff's own encoder. Its row buffer serves page after
// page; the code of a page is handed over in the strip, never copied.
class TGroup4Encoder {
public:
    TGroup4Encoder() = default;
    TGroup4Encoder(const TGroup4Encoder&) = delete;
    TGroup4Encoder& operator=(const TGroup4Encoder&) = delete;

    // The page coded, with its size and resolution. Raises EReviriduError for any
    // other format or an empty page, ETiffError when libtiff cannot code it. The
    // page is not changed.
    TGroup4Strip Encode(const TDibGraphic& page);

private:
    std::vector<uint8_t> m_row;
};
