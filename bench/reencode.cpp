// vardale-reencode: re-encodes every page of a TIFF with TTiffGraphic (load, SetCompression,
// AppendToStream), the codec's share of the conversion job, for benchmarks.
#include "tiff/EnTifGr.h"
#include "tiff/ImagingLibrary.h"

#include <cstdio>
#include <cstring>
#include <string>

// Loads the pages of one TIFF in turn into a single reused TTiffGraphic, sets the requested
// compression and appends each to the output. An Exception from opening, loading or writing ends
// the run with status 1, leaving the pages after it undone.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vardale-reencode IN.tif OUT.tif none|packbits|g3|g3-2d|g4\n");
        return 2;
    }
    const std::string name = argv[3];
    // An unknown name is not refused: it falls through to tcNone.
    const TTiffCompression compression = name == "packbits" ? tcPackbits
                                         : name == "g3"     ? tcGroup3_1d
                                         : name == "g3-2d"  ? tcGroup3_2d
                                         : name == "g4"     ? tcGroup4
                                                            : tcNone;
    const ImagingLibrary imaging;
    try {
        TFileStream in(argv[1], fmOpenRead, fmShareExclusive);
        TFileStream out(argv[2], fmCreate, fmShareExclusive);
        TTiffGraphic page;
        const int32_t count = page.GetImageCount(in);
        for (int32_t n = 1; n <= count; ++n) {
            // Each load starts from the head of the file, wherever the count or the previous load
            // left the position.
            in.SetPosition(0);
            page.SingleLoadFromStream(in, n);
            page.SetCompression(compression);
            page.AppendToStream(out);
        }
        // Flushed inside the try, so an Exception raised here also gives status 1.
        out.FlushBuffer();
    } catch (const Exception& e) {
        std::fprintf(stderr, "vardale-reencode: %s\n", e.what());
        return 1;
    }
    return 0;
}
