// TiffBuilder: writes tiny TIFF files with raw libtiff, independently of the converter's own writer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One page of a fixture. Pixel data is given as the file stores it: rows top
// first, each row ceil(width * samples * bits / 8) bytes (contiguous samples;
// for planar pages, all rows of plane 0, then plane 1, ...).
struct PageSpec {
    uint32_t width = 8;
    uint32_t height = 8;
    std::optional<uint16_t> bitsPerSample = 1;  // nullopt: tag left out
    uint16_t samplesPerPixel = 1;
    std::optional<uint16_t> photometric = 1;  // nullopt: tag left out
    uint16_t compression = 1;
    std::optional<uint32_t> group3Options;  // written when set (compression 3)
    std::optional<uint32_t> rowsPerStrip;   // nullopt: tag left out (one strip)
    uint16_t planar = 1;
    std::optional<float> xResolution;
    std::optional<float> yResolution;
    std::optional<uint16_t> resolutionUnit;
    std::vector<uint16_t> colorMap;      // red, green, blue tables one after another
    std::vector<uint16_t> extraSamples;  // ExtraSamples values when set
    uint32_t tileWidth = 0;              // > 0: tiled page
    uint32_t tileLength = 0;
    uint16_t fillOrder = 1;
    std::vector<uint8_t> data;  // raw samples as described above
    std::string software;
    std::vector<uint16_t> pageNumber;        // PageNumber's two values (page, total) when set
    uint16_t jpegQuality = 0;                // > 0 with compression 7
    uint16_t jpegColorMode = 0;              // > 0: JPEGCOLORMODE to set (1 = RGB)
    std::vector<uint16_t> ycbcrSubsampling;  // two values when set
};

// Bytes of one stored row of the page.
size_t RowBytes(const PageSpec& page);
// Fills data with pattern(x, y, sample) for every sample, packed as the page stores it.
void FillPattern(PageSpec& page, const std::function<uint32_t(uint32_t x, uint32_t y, uint32_t s)>& pattern);

// The sample pattern of a fixture page: the value of sample s of pixel (x, y).
using SamplePattern = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t s)>;

// The page builder of the tests: a page of width x height with bits per sample,
// samples per pixel, photometric (nullopt: tag left out) and compression, its data
// filled by pattern. A Group 3 page (compression 3) is one-dimensional (Group3Options
// 0). The other fields keep PageSpec's defaults; set them before BuildTiff, and call
// FillPattern again when one of them changes the data's layout.
PageSpec MakePage(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, std::optional<uint16_t> photometric,
                  uint16_t compression, const SamplePattern& pattern);

// Writes the pages as one TIFF and returns its bytes. Throws std::runtime_error
// when libtiff refuses.
std::vector<uint8_t> BuildTiff(const std::vector<PageSpec>& pages, bool bigEndian = false, bool bigTiff = false);

// Writes bytes to a file; throws std::runtime_error on failure.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads a whole file; throws std::runtime_error on failure.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Decodes page index (from 0) of a TIFF held in memory with libtiff's RGBA reader:
// width * height pixels, top row first, each 0xAABBGGRR as libtiff gives them.
// Returns false when libtiff cannot read the page.
bool DecodeRgba(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t& width, uint32_t& height,
                std::vector<uint32_t>& pixels);

// Reads a tag of page index through raw libtiff; false when missing or unreadable.
bool ReadTagU32(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, uint32_t& value);
// Zeroes count bytes in the middle of a strip of page index (from 0): a stored
// page damaged inside its coded data. Throws std::runtime_error when the strip
// is missing or not longer than count + 2 bytes.
void ZeroInsideStrip(std::vector<uint8_t>& tiff, uint32_t index, uint32_t strip, size_t count);
bool ReadTagU16(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, uint16_t& value);
bool ReadTagFloat(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, float& value);
bool ReadTagString(const std::vector<uint8_t>& tiff, uint32_t index, uint32_t tag, std::string& value);
// Number of ExtraSamples of page index (0 when the tag is missing or unreadable).
uint16_t CountExtraSamples(const std::vector<uint8_t>& tiff, uint32_t index);
// Pages as raw libtiff counts them (0 when it cannot open).
uint32_t CountPages(const std::vector<uint8_t>& tiff);
// Raw decoded rows of page index through TIFFReadScanline / strips (contiguous,
// one sample plane); empty when it fails.
std::vector<uint8_t> DecodeRaw(const std::vector<uint8_t>& tiff, uint32_t index);

}  // namespace testsupport
