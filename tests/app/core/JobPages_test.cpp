// The job's pages: output files byte for byte, for every real TIFF of the corpus and for generated
// faxes, in every output type and both modes, against recorded outputs; thousands of pages in order.
#include "app/core/ConversionJob.h"
#include "platform/FolderLock.h"

#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::BuildTiff;
using testsupport::PageSpec;
using testsupport::TempDir;

// What the job left in the destination folder: result, reason and a digest of
// every file there, recorded with the converter that decoded and encoded fax
// pages one row at a time and reopened the source and the output for each page.
const std::map<std::string, std::string>& recorded()
{
    static const std::map<std::string, std::string> table = {
#include "tests/app/core/JobPagesExpected.inc"
    };
    return table;
}

// The real file operations without the flushes to disk, which only cost time here.
class UnflushedFiles : public PlatformFileOperations {
public:
    FileResult SyncFolder(const std::string&) override { return FileResult::Done(); }
    void CommitOutput(TFileStream& output) override { output.FlushBuffer(); }
};

// 64-bit FNV-1a of a file whose DateTime values ("yyyy:mm:dd hh:nn:ss") are
// blanked, since every output carries the time it was written.
std::string digest(std::string bytes)
{
    auto isDigit = [&](size_t i) { return bytes[i] >= '0' && bytes[i] <= '9'; };
    for (size_t i = 0; i + 19 <= bytes.size(); ++i) {
        static const char shape[] = "dddd:dd:dd dd:dd:dd";
        bool match = true;
        for (size_t k = 0; k < 19 && match; ++k)
            match = shape[k] == 'd' ? isDigit(i + k) : bytes[i + k] == shape[k];
        if (match)
            for (size_t k = 0; k < 19; ++k)
                if (shape[k] == 'd')
                    bytes[i + k] = '0';
    }
    uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

const char* const kTypeNames[] = {"None", "Packbits", "Group3_1d", "Group3_2d", "Group4"};

// Converts one source with the job and describes what the destination folder holds afterwards.
std::string convert(const std::string& sourceBytes, TTiffCompression compression, bool split)
{
    TempDir dir;
    const std::string in = dir.filePath("in"), out = dir.filePath("out");
    fs::create_directory(in);
    fs::create_directory(out);
    std::ofstream(in + "/src.FAX", std::ios::binary) << sourceBytes;
    ConverterSettings settings = DefaultSettings();
    settings.TiffInputDir = in;
    settings.TiffOutputDir = out;
    settings.OutputSuffix = "tif";
    settings.SinglePageSep = ".";
    settings.Compression = compression;
    settings.SplitPages = split;
    UnflushedFiles files;
    ConversionJob job(settings, files, nullptr, 0);
    const int result = job.ConvertFile("src.FAX");
    std::string description = std::to_string(result);
    if (result != 0)
        description += " " + job.LastOutcome().reason;
    std::vector<std::string> names;
    // The folder's lock file is the lock's, not the job's output.
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().filename() != platform::kFolderLockName)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream file(out + "/" + name, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        description += " " + name + "=" + digest(content.str());
    }
    return description;
}

// Text as a C++ string literal's content.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A text-like fax page: lines of glyph blocks with gaps, different on every page.
void drawFax(PageSpec& page, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> ink(static_cast<size_t>(page.width) * page.height, 0);
    for (uint32_t base = 12; base + 4 < page.height; base += 17) {
        for (uint32_t x = 8; x + 10 < page.width;) {
            const uint32_t w = 3 + random() % 9, h = 4 + random() % 8;
            for (uint32_t y = base - std::min(base, h); y < base; ++y)
                for (uint32_t i = 0; i < w; ++i)
                    if ((random() & 7u) != 0)
                        ink[static_cast<size_t>(y) * page.width + x + i] = 1;
            x += w + 2 + (random() % 5 == 0 ? 14 : 0);
        }
    }
    const bool minIsWhite = page.photometric.value_or(0) == 0;
    testsupport::FillPattern(page, [&](uint32_t x, uint32_t y, uint32_t) {
        const uint32_t black = ink[static_cast<size_t>(y) * page.width + x];
        return minIsWhite ? black : 1u - black;
    });
}

PageSpec faxPage(uint32_t width, uint32_t height, uint16_t compression, std::optional<uint32_t> rowsPerStrip,
                 uint16_t photometric, uint32_t seed)
{
    PageSpec p;
    p.width = width;
    p.height = height;
    p.bitsPerSample = 1;
    p.photometric = photometric;
    p.compression = compression;
    p.rowsPerStrip = rowsPerStrip;
    p.xResolution = 204.0f;
    p.yResolution = 196.0f;
    p.resolutionUnit = 2;
    if (compression == 3)
        p.group3Options = 1;
    drawFax(p, seed);
    return p;
}

// The one strip of the second page of a little-endian classic TIFF whose pages
// are single strips (StripOffsets and StripByteCounts held in their entries).
void stripOfSecondPage(const std::vector<uint8_t>& tiff, uint32_t& offset, uint32_t& count)
{
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(tiff.at(at) | tiff.at(at + 1) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t ifd = u32(4);
    ifd = u32(ifd + 2 + 12 * u16(ifd));
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        if (u16(entry) == 273)
            offset = value;
        if (u16(entry) == 279)
            count = value;
    }
    ASSERT_GT(count, 0u);
}

// Generated sources: fax codings, strip heights (one row, a few, the whole page,
// none at all, larger than the page), widths with and without row padding, both
// bit senses, and a page whose data breaks off in the middle.
std::map<std::string, std::string> generatedSources()
{
    std::map<std::string, std::string> sources;
    auto add = [&](const std::string& name, const std::vector<PageSpec>& pages) {
        const auto bytes = BuildTiff(pages);
        sources[name] = std::string(bytes.begin(), bytes.end());
    };
    std::vector<PageSpec> pages;
    for (uint32_t i = 0; i < 4; ++i)
        pages.push_back(faxPage(1728, 300, 3, 300, 0, i));
    add("g3-2d-4pages", pages);
    pages.clear();
    for (uint32_t i = 0; i < 3; ++i)
        pages.push_back(faxPage(1728, 203, 4, 16, 1, 10 + i));
    add("g4-minisblack-strips16", pages);
    add("g3-1d-rows1", {faxPage(1725, 61, 3, 1, 0, 20)});
    add("g3-2d-strips7-width13", {faxPage(13, 50, 3, 7, 0, 21)});
    add("none-onestrip-width1725", {faxPage(1725, 120, 1, std::nullopt, 0, 22)});
    add("packbits-minisblack-width100", {faxPage(100, 90, 32773, 37, 1, 23)});
    add("g4-rows-beyond-page", {faxPage(1000, 77, 4, 4294967295u, 0, 24), faxPage(999, 5, 4, 3, 0, 25)});
    PageSpec lsb = faxPage(640, 40, 4, 8, 0, 26);
    lsb.fillOrder = 2;
    add("g4-lsb-first", {lsb});

    // Three pages, the second of which loses the end of its coded data.
    pages.clear();
    for (uint32_t i = 0; i < 3; ++i)
        pages.push_back(faxPage(1728, 100, 3, 100, 0, 30 + i));
    auto bytes = BuildTiff(pages);
    uint32_t offset = 0, count = 0;
    stripOfSecondPage(bytes, offset, count);
    std::fill(bytes.begin() + offset + count / 2, bytes.begin() + offset + count, 0);
    sources["g3-2d-broken-page2"] = std::string(bytes.begin(), bytes.end());
    return sources;
}

std::map<std::string, std::string> corpusSources()
{
    std::map<std::string, std::string> sources;
    const char* root = std::getenv("VARDALE_CORPUS");
    if (!root || !fs::is_directory(root))
        return sources;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        if (name == "MANIFEST.tsv" || name == "README.md")
            continue;
        sources["corpus/" + fs::relative(entry.path(), root).generic_string()] = readAll(entry.path().string());
    }
    return sources;
}

}  // namespace

TEST(JobPages, EveryOutputTypeAndModeGivesTheRecordedFiles)
{
    auto sources = generatedSources();
    const auto corpus = corpusSources();
    if (corpus.empty())
        ADD_FAILURE() << "no corpus; set VARDALE_CORPUS";
    sources.insert(corpus.begin(), corpus.end());

    std::ostringstream table;
    const char* recordTo = std::getenv("VARDALE_RECORD_JOB_BYTES");
    for (const auto& [name, bytes] : sources) {
        for (int type = tcNone; type <= tcGroup4; ++type) {
            for (const bool split : {false, true}) {
                const std::string key = name + " " + kTypeNames[type] + (split ? " split" : " whole");
                SCOPED_TRACE(key);
                const std::string got = convert(bytes, static_cast<TTiffCompression>(type), split);
                table << "    {\"" << escaped(key) << "\", \"" << escaped(got) << "\"},\n";
                if (recordTo)
                    continue;
                const auto expected = recorded().find(key);
                if (expected == recorded().end())
                    ADD_FAILURE() << "no recorded outcome";
                else
                    EXPECT_EQ(got, expected->second);
            }
        }
    }
    if (recordTo)
        std::ofstream(recordTo) << table.str();
}

namespace {

constexpr uint32_t kManyPages = 3000;

// A 16 x 4 page whose pixels tell its index apart from every other index below 2^16.
uint32_t pagePixel(uint32_t index, uint32_t x, uint32_t y)
{
    return ((index + y) >> x) & 1u;
}

// The pages of a TIFF file read in order through raw libtiff, each as the index
// its pixels tell (min-is-white pages), or -1 where a page does not tell one.
std::vector<int64_t> pageIndices(const std::string& path)
{
    std::vector<int64_t> indices;
    TIFFSetErrorHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return indices;
    do {
        uint32_t width = 0, height = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
        int64_t index = 0;
        bool tells = width == 16 && height == 4;
        for (uint32_t y = 0; y < height && tells; ++y) {
            tells = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
            for (uint32_t x = 0; x < 16 && tells; ++x) {
                uint32_t bit = (row[x / 8] >> (7 - x % 8)) & 1u;
                if (photometric == PHOTOMETRIC_MINISBLACK)
                    bit ^= 1u;
                // Row 0 holds the index's 16 low bits; the other rows must agree.
                if (y == 0)
                    index |= static_cast<int64_t>(bit) << x;
                else
                    tells = bit == pagePixel(static_cast<uint32_t>(index), x, y);
            }
        }
        indices.push_back(tells ? index : -1);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return indices;
}

// Output files (".tif") in a folder.
long outputsIn(const std::string& folder)
{
    return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                         [](const fs::directory_entry& e) { return e.path().extension() == ".tif"; });
}

}  // namespace

TEST(JobPages, ThousandsOfPagesConvertCompletelyAndInOrderInBothModes)
{
    std::vector<PageSpec> pages;
    for (uint32_t i = 0; i < kManyPages; ++i) {
        PageSpec p;
        p.width = 16;
        p.height = 4;
        p.photometric = 0;
        p.compression = 4;
        testsupport::FillPattern(p, [i](uint32_t x, uint32_t y, uint32_t) { return pagePixel(i, x, y); });
        pages.push_back(p);
    }
    const auto source = BuildTiff(pages);
    std::vector<int64_t> inOrder(kManyPages);
    for (uint32_t i = 0; i < kManyPages; ++i)
        inOrder[i] = i;

    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        TempDir dir;
        const std::string in = dir.filePath("in"), out = dir.filePath("out");
        fs::create_directory(in);
        fs::create_directory(out);
        testsupport::WriteFileBytes(in + "/many.FAX", source);
        ConverterSettings settings = DefaultSettings();
        settings.TiffInputDir = in;
        settings.TiffOutputDir = out;
        settings.OutputSuffix = "tif";
        settings.SinglePageSep = "-";
        settings.Compression = tcGroup4;
        settings.SplitPages = split;
        UnflushedFiles files;
        ConversionJob job(settings, files, nullptr, 0);
        ASSERT_EQ(job.ConvertFile("many.FAX"), 0) << job.LastOutcome().reason;
        EXPECT_EQ(job.LastOutcome().pages, static_cast<int32_t>(kManyPages));
        EXPECT_FALSE(fs::exists(in + "/many.FAX"));
        if (!split) {
            EXPECT_EQ(pageIndices(out + "/many.tif"), inOrder);
            EXPECT_EQ(outputsIn(out), 1);
            continue;
        }
        std::vector<int64_t> got;
        for (uint32_t i = 0; i < kManyPages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "many-%03u.tif", i);
            const auto indices = pageIndices(out + "/" + name);
            got.push_back(indices.size() == 1 ? indices[0] : -1);
        }
        EXPECT_EQ(got, inOrder);
        EXPECT_EQ(outputsIn(out), static_cast<long>(kManyPages));
        EXPECT_EQ(job.LastOutcome().firstOutput, "many-000.tif");
        EXPECT_EQ(job.LastOutcome().lastOutput, "many-2999.tif");
    }
}
