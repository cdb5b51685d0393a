// Tests of the word-wide complement of page bytes: every length and alignment, in place and copying.
#include "tiff/PageBits.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PageBits, ComplementMatchesTheByteLoopAtEveryLengthAndAlignment)
{
    std::vector<uint8_t> source(200);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t offset = 0; offset < 9; ++offset) {
        for (size_t count = 0; count < 80; ++count) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(count));
            std::vector<uint8_t> expected = source;
            for (size_t i = 0; i < count; ++i)
                expected[offset + i] = static_cast<uint8_t>(~source[offset + i]);

            std::vector<uint8_t> inPlace = source;
            ComplementBytes(inPlace.data() + offset, inPlace.data() + offset, count);
            EXPECT_EQ(inPlace, expected);

            // Into another buffer at a different alignment; the bytes around stay.
            std::vector<uint8_t> into(source.size(), 0x5A);
            ComplementBytes(into.data() + 1 + offset, source.data() + offset, count);
            for (size_t i = 0; i < into.size(); ++i) {
                const bool written = i >= 1 + offset && i < 1 + offset + count;
                ASSERT_EQ(into[i], written ? expected[i - 1] : 0x5A) << "byte " << i;
            }
        }
    }
}
