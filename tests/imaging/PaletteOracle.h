// The default palettes of the page image formats, computed for the tests from what
// each palette is (evenly spaced greys, the VGA's colours), apart from the product's
// own tables and its choice of palette by format.
#pragma once

#include "imaging/EnDiGrph.h"

#include <vector>

namespace paletteoracle {

struct Rgb {
    int r, g, b;
};

// The expected entries of each default palette, written out from its definition.
inline std::vector<Rgb> ExpectedBlackWhite()
{
    return {{0, 0, 0}, {255, 255, 255}};
}

inline std::vector<Rgb> ExpectedGray16()
{
    std::vector<Rgb> v;
    for (int i = 0; i < 16; ++i)
        v.push_back({17 * i, 17 * i, 17 * i});
    return v;
}

inline std::vector<Rgb> ExpectedGray256()
{
    std::vector<Rgb> v;
    for (int i = 0; i < 256; ++i)
        v.push_back({i, i, i});
    return v;
}

// The colour palettes computed from the VGA's own terms, not copied from the product:
// the adapter's DAC holds 6-bit components, widened to 8 bits by repeating their top
// bits (v << 2 | v >> 4, so 63 gives 255 and 42 gives 170).
inline int Widen6(int v)
{
    return v << 2 | v >> 4;
}

// The 16 colours from their intensity-red-green-blue bits (i = IRGB): a set colour
// bit gives 42, intensity adds 21 to every component; colour 6 is brown, its green
// halved to 21.
inline std::vector<Rgb> ExpectedColor16()
{
    std::vector<Rgb> v;
    for (int i = 0; i < 16; ++i) {
        const int plus = i & 8 ? 21 : 0;
        const int r = (i & 4 ? 42 : 0) + plus;
        const int g = (i == 6 ? 21 : i & 2 ? 42 : 0) + plus;
        const int b = (i & 1 ? 42 : 0) + plus;
        v.push_back({Widen6(r), Widen6(g), Widen6(b)});
    }
    return v;
}

// The VGA's default 256 colours: the 16 colours, 16 greys, nine hue wheels (three
// intensities, each at high, moderate and low saturation) of 24 entries, and black.
// A wheel runs as six runs of four steps between the corners blue, magenta, red,
// yellow, green, cyan, a channel rising or falling through its five levels.
inline std::vector<Rgb> ExpectedColor256()
{
    std::vector<Rgb> v = ExpectedColor16();
    for (int g : {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63})
        v.push_back({Widen6(g), Widen6(g), Widen6(g)});
    const int levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},  // intensity 63
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},  // intensity 28
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},  // intensity 16
    };
    for (const auto& l : levels) {
        for (int p = 0; p < 24; ++p) {
            const int k = p % 4;
            int r = 0, g = 0, b = 0;  // level numbers 0..4
            switch (p / 4) {
            case 0:
                r = k;
                g = 0;
                b = 4;
                break;
            case 1:
                r = 4;
                g = 0;
                b = 4 - k;
                break;
            case 2:
                r = 4;
                g = k;
                b = 0;
                break;
            case 3:
                r = 4 - k;
                g = 4;
                b = 0;
                break;
            case 4:
                r = 0;
                g = 4;
                b = k;
                break;
            case 5:
                r = 0;
                g = 4 - k;
                b = 4;
                break;
            }
            v.push_back({Widen6(l[r]), Widen6(l[g]), Widen6(l[b])});
        }
    }
    while (v.size() < 256)
        v.push_back({0, 0, 0});
    return v;
}

// The palette a new page of the format starts with, from what the format is rather
// than from a table of formats: black and white and the greys have as many shades as
// their bits tell, evenly spaced from black to white; the colour formats the first of
// the VGA's colours, as many as their bits tell; true colour has no palette.
inline std::vector<Rgb> DefaultPaletteOf(TImageFormat format)
{
    if (format == ifTrueColor)
        return {};
    const int entries = 1 << GetBitDepth(format);
    std::vector<Rgb> v;
    if (format == ifColor16 || format == ifColor256) {
        v = ExpectedColor256();
        v.resize(static_cast<size_t>(entries));
        return v;
    }
    for (int i = 0; i < entries; ++i) {
        const int shade = 255 * i / (entries - 1);
        v.push_back({shade, shade, shade});
    }
    return v;
}

}  // namespace paletteoracle
