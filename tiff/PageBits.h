// PageBits: whole-buffer bit operations on page rows, a machine word at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the complement of count bytes of from into into; the two are the same
// buffer or do not overlap at all. Works 64 bits at a time.
void ComplementBytes(uint8_t* into, const uint8_t* from, size_t count) noexcept;
