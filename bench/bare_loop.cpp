// vardale-bare-loop: the reference of the job benchmark, libtiff alone: every strip of a page
// decoded into one buffer, the buffer written as one Group 4 strip, nothing else.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

// Copies a TIFF directory by directory: a page's strips are decoded back to back into one buffer,
// which is then encoded as strip 0 of a new output directory. The buffer is kept from page to page
// and reallocated only for a page beyond its capacity. The depth and photometric tags are fixed,
// so the input must be one bit per pixel with 0 for white.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vardale-bare-loop IN.tif OUT.tif\n");
        return 2;
    }
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* in = TIFFOpen(argv[1], "r");
    if (!in)
        return 1;
    TIFF* out = TIFFOpen(argv[2], "w");
    if (!out)
        return 1;
    std::vector<uint8_t> page;
    int status = 0;
    // TIFFOpen has already read the first directory, so TIFFReadDirectory comes last.
    do {
        uint32_t width = 0, height = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        const tmsize_t stripSize = TIFFStripSize(in);
        const tmsize_t pageSize = TIFFScanlineSize(in) * static_cast<tmsize_t>(height);
        page.resize(static_cast<size_t>(pageSize));
        tmsize_t at = 0;
        for (uint32_t s = 0, n = TIFFNumberOfStrips(in); s < n && at < pageSize; ++s) {
            // Capped at the room left, as the last strip may be short: 2200 rows of 216 bytes in
            // strips of 128 rows end with 24 rows, 5184 bytes.
            const tmsize_t got = TIFFReadEncodedStrip(in, s, page.data() + at, std::min(stripSize, pageSize - at));
            if (got < 0)
                return 1;
            at += got;
        }
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
        if (TIFFWriteEncodedStrip(out, 0, page.data(), pageSize) < 0 || !TIFFWriteDirectory(out))
            status = 1;
    } while (status == 0 && TIFFReadDirectory(in));
    TIFFClose(in);
    TIFFClose(out);
    return status;
}
