// SamePages: whether two TIFF streams, or two PDF streams, hold the same pages, whatever else tells them apart.
#pragma once

#include "platform/Stream.h"

// Whether a file found under an output's name holds the pages just written: the
// same, other pages, or nothing this program can read.
enum class PagesCompared { Same, Different, SecondUnreadable };

// Same when both streams hold readable TIFFs with the same number of pages and
// every page decodes to the same width, height, pixel format, resolution, palette
// (paletted formats) and pixels. Compression, strips and time stamps play no
// part. Different when anything differs or the first cannot be read;
// SecondUnreadable when the second stream holds no readable TIFF or a page that
// cannot be read. Reads both from their start, one page of each in memory at a
// time. Never throws.
PagesCompared ComparePages(TStream& first, TStream& second);

// Same when both streams hold PDF documents with the same number of pages and
// every page is the same: its dictionary (media box and the rest), its content
// streams and the images and other resources it draws, down to the stored bytes
// of every stream. The document's dates, ID and information play no part.
// Different when a page differs or the written document cannot be read;
// SecondUnreadable when taken is no PDF that qpdf reads without repairs. Reads
// both from their start; a stream's stored bytes are held in memory one stream
// at a time. Never throws. Where qpdf is not built, nothing is the same.
PagesCompared ComparePdfPages(TStream& written, TStream& taken);
