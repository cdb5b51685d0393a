// Tests of SamePages: what makes two TIFFs hold the same pages and what tells them apart.
#include "app/core/SamePages.h"

#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::PageSpec;

// A black-and-white page whose pixels tell index apart from other small indices.
PageSpec bilevelPage(uint32_t index, uint16_t compression = 1)
{
    // 13 pixels wide, not a whole number of bytes: rows carry padding bits.
    PageSpec p = testsupport::MakePage(13, 5, 1, 1, 0, compression, [index](uint32_t x, uint32_t y, uint32_t) {
        // Each row shows the low five bits of index * 7 + y, lowest bit first, repeated every five
        // pixels. The first row of page 0 has the value 0 and sets nothing; that of page 1 has 7
        // and sets pixels 0 to 2, 5 to 7 and 10 to 12.
        return ((index * 7 + y) >> (x % 5)) & 1u;
    });
    p.xResolution = 204.0f;
    p.yResolution = 98.0f;
    p.resolutionUnit = 2;
    return p;
}

// The pixels alternate between indices 0 and 1, so a change to the red of index 1 alters what the
// page shows while its samples stay equal.
PageSpec palettePage(uint16_t redOfIndexOne)
{
    PageSpec p = testsupport::MakePage(4, 2, 8, 1, 3, 1, [](uint32_t x, uint32_t, uint32_t) { return x % 2; });
    // A TIFF colour map holds all reds, then all greens, then all blues, 256 of each at 8 bits;
    // element 1 is therefore the red of index 1.
    p.colorMap.assign(3 * 256, 0);
    p.colorMap[1] = redOfIndexOne;
    return p;
}

std::vector<PageSpec> pages(uint32_t count, uint16_t compression = 1)
{
    std::vector<PageSpec> result;
    for (uint32_t i = 0; i < count; ++i)
        result.push_back(bilevelPage(i, compression));
    return result;
}

// Every result other than Same gives false, so a false does not tell differing pages from a file
// that cannot be read.
bool same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    TMemoryStream first;
    TMemoryStream second;
    first.WriteBuffer(a.data(), static_cast<int64_t>(a.size()));
    second.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    // Wherever the streams stand, both are read from their start.
    return ComparePages(first, second) == PagesCompared::Same;
}

TEST(SamePages, SamePagesWhateverTheirCompression)
{
    const auto plain = testsupport::BuildTiff(pages(3));
    const struct {
        const char* name;
        std::vector<uint8_t> other;
    } cases[] = {
        {"the same bytes", plain},
        {"PackBits", testsupport::BuildTiff(pages(3, 32773))},
        {"Group 4", testsupport::BuildTiff(pages(3, 4))},
        {"strips of one row",
         [] {
             auto p = pages(3);
             for (auto& page : p)
                 page.rowsPerStrip = 1;
             return testsupport::BuildTiff(p);
         }()},
        {"other bits in the padding of the rows",
         [] {
             auto p = pages(3);
             // A row of 13 pixels takes two bytes. The second holds pixels 8 to 12 in its upper
             // five bits, so 0x07 sets just the three padding bits, which must not count.
             for (auto& page : p)
                 for (size_t row = 0; row < page.height; ++row)
                     page.data[row * testsupport::RowBytes(page) + 1] |= 0x07;
             return testsupport::BuildTiff(p);
         }()},
        {"big-endian", testsupport::BuildTiff(pages(3), true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both orders are tried, as the answer must not depend on which file comes first.
        EXPECT_TRUE(same(plain, c.other));
        EXPECT_TRUE(same(c.other, plain));
    }
}

TEST(SamePages, AnyDifferenceOrUnreadableFileIsNotTheSame)
{
    const auto plain = testsupport::BuildTiff(pages(3));
    // Each case starts from fresh pages and changes one of them or their order, so the rest of the
    // file cannot be what tells the two apart.
    auto withChange = [](const std::function<void(std::vector<PageSpec>&)>& change) {
        auto p = pages(3);
        change(p);
        return testsupport::BuildTiff(p);
    };
    // The pixel case flips the top bit of the last byte, which is pixel 8 of the last row; one of
    // the low three bits would be padding and make no difference.
    const struct {
        const char* name;
        std::vector<uint8_t> other;
    } cases[] = {
        {"one page fewer", testsupport::BuildTiff(pages(2))},
        {"one page more", testsupport::BuildTiff(pages(4))},
        {"pages in another order", withChange([](auto& p) { std::swap(p[0], p[2]); })},
        {"one pixel of the last page", withChange([](auto& p) { p[2].data.back() ^= 0x80; })},
        {"another width", withChange([](auto& p) {
             p[1].width = 12;
             testsupport::FillPattern(p[1], [](uint32_t, uint32_t, uint32_t) { return 0u; });
         })},
        {"another height", withChange([](auto& p) {
             // The data shrinks from ten bytes to eight, and the four rows kept are unchanged, so
             // the missing row is the only difference.
             p[1].height = 4;
             p[1].data.resize(testsupport::RowBytes(p[1]) * 4);
         })},
        {"another resolution", withChange([](auto& p) { p[0].yResolution = 196.0f; })},
        {"no TIFF", {'I', 'I', '*', 0, 'x'}},
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(same(plain, c.other));
        EXPECT_FALSE(same(c.other, plain));
    }
}

TEST(SamePages, PalettesAndFormatsCount)
{
    const auto red = testsupport::BuildTiff({palettePage(0xFFFF)});
    EXPECT_TRUE(same(red, testsupport::BuildTiff({palettePage(0xFFFF)})));
    EXPECT_FALSE(same(red, testsupport::BuildTiff({palettePage(0x8000)})));

    // The same sample values read as grey levels are another page.
    PageSpec grey = palettePage(0);
    // The samples stay 0 and 1, but photometric 1 reads them as grey levels with 0 as black, and
    // such a page carries no colour map.
    grey.photometric = 1;
    grey.colorMap.clear();
    EXPECT_FALSE(same(red, testsupport::BuildTiff({grey})));
}

}  // namespace
