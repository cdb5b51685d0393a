// SamePages: whether two TIFF streams hold the same pages, whatever their compression.
#pragma once

#include "platform/Stream.h"

// True when both streams hold readable TIFFs with the same number of pages and
// every page decodes to the same width, height, pixel format, resolution, palette
// (paletted formats) and pixels. Compression, strips and time stamps play no
// part. False when anything differs, or when either stream holds no readable TIFF
// or a page that cannot be read. Reads both from their start, one page of each in
// memory at a time. Never throws.
bool SamePages(TStream& first, TStream& second);

// SamePages told apart: the pages differ, or the second stream (a file found under
// an output's name) holds nothing this program can read. Never throws.
enum class PagesCompared { Same, Different, SecondUnreadable };
PagesCompared ComparePages(TStream& first, TStream& second);
