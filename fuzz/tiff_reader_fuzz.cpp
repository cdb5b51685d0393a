// Fuzz target: arbitrary bytes through page counting, loading of the first pages and writing them again,
// and through the job's one-handle reader and writer, last page first.
#include "tiff/EnTifGr.h"
#include "tiff/ImagingLibrary.h"
#include "tiff/TiffPages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Started for the whole run: libFuzzer never returns from its loop.
    static const ImagingLibrary imaging;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMemoryStream source;
    if (size > 0)
        source.WriteBuffer(data, static_cast<int64_t>(size));
    source.SetPosition(0);
    TTiffGraphic page;
    try {
        const int32_t count = page.GetImageCount(source);
        for (int32_t n = 1; n <= count && n <= 4; ++n) {
            source.SetPosition(0);
            try {
                page.SingleLoadFromStream(source, n);
                page.SetCompression(page.GetImageFormat() == ifBlackWhite ? tcGroup4 : tcPackbits);
                TMemoryStream out;
                page.AppendToStream(out);
                page.AppendToStream(out);
            } catch (const Exception&) {
                // Each page fails on its own; the next may still load.
            }
        }
    } catch (const Exception&) {
    }
    try {
        TTiffPageReader reader(source);
        TMemoryStream out;
        TTiffPageWriter writer(out);
        for (int32_t n = reader.PageCount(), last = n > 4 ? n - 4 : 0; n > last; --n) {
            try {
                reader.LoadPage(page, n);
                page.SetCompression(page.GetImageFormat() == ifBlackWhite ? tcGroup3_2d : tcNone);
                writer.Append(page);
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
