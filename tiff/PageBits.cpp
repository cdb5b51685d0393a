// PageBits: the complement of page bytes, 64 bits at a time.
#include "tiff/PageBits.h"

#include <cstring>

void ComplementBytes(uint8_t* into, const uint8_t* from, size_t count) noexcept
{
    // memcpy into a word compiles to plain loads and stores at any alignment.
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        uint64_t a, b, c, d;
        std::memcpy(&a, from + i, 8);
        std::memcpy(&b, from + i + 8, 8);
        std::memcpy(&c, from + i + 16, 8);
        std::memcpy(&d, from + i + 24, 8);
        a = ~a;
        b = ~b;
        c = ~c;
        d = ~d;
        std::memcpy(into + i, &a, 8);
        std::memcpy(into + i + 8, &b, 8);
        std::memcpy(into + i + 16, &c, 8);
        std::memcpy(into + i + 24, &d, 8);
    }
    for (; i + 8 <= count; i += 8) {
        uint64_t w;
        std::memcpy(&w, from + i, sizeof w);
        w = ~w;
        std::memcpy(into + i, &w, sizeof w);
    }
    for (; i < count; ++i)
        into[i] = static_cast<uint8_t>(~from[i]);
}
