// ConverterSettings defaults, the two derivations, and the poll interval's reading.
#include "app/SettingsRecord.h"

#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string homeFolder()
{
#ifdef _WIN32
    return {};
#else
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
#endif
}

std::string defaultFolder(const char* leaf)
{
#ifdef _WIN32
    return std::string("c:\\tifs\\") + leaf;
#else
    std::string home = homeFolder();
    if (home.empty() || home.back() != '/')
        home += '/';
    return home + "tifs/" + leaf;
#endif
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string DefaultInputDir()
{
    return defaultFolder("in");
}

std::string DefaultOutputDir()
{
    return defaultFolder("out");
}

ConverterSettings DefaultSettings()
{
    ConverterSettings s;
    s.TiffInputDir = DefaultInputDir();
    s.TiffInputSuffix = "FAX";
    s.TiffOutputDir = DefaultOutputDir();
    s.OutputSuffix = "tif";
    s.TiffOutputType = "Group4";
    s.PollInterval = kDefaultPollInterval;
    s.SinglePageSep = ".";
    s.MultiPages = "No";
    s.Compression = OutputTypeToCompression(s.TiffOutputType);
    s.SplitPages = MultiPagesToSplitPages(s.MultiPages);
    return s;
}

TTiffCompression OutputTypeToCompression(const std::string& outputType)
{
    static constexpr struct {
        std::string_view name;
        TTiffCompression compression;
    } kTypes[] = {
        {"Packbits", tcPackbits},
        {"Group3_1d", tcGroup3_1d},
        {"Group3_2d", tcGroup3_2d},
        {"Group4", tcGroup4},
    };
    for (const auto& type : kTypes)
        if (equalsIgnoringAsciiCase(outputType, type.name))
            return type.compression;
    return tcNone;
}

bool MultiPagesToSplitPages(const std::string& multiPages)
{
    // Of all characters only y, e, s and the long s (U+017F, UTF-8 C5 BF) upper-case
    // to one of the letters of "YES"; fold the long s and compare the rest in ASCII.
    std::string folded;
    folded.reserve(multiPages.size());
    for (size_t i = 0; i < multiPages.size(); ++i) {
        if (multiPages.compare(i, 2, "\xC5\xBF") == 0) {
            folded += 's';
            ++i;
        } else {
            folded += multiPages[i];
        }
    }
    return equalsIgnoringAsciiCase(folded, "YES");
}

int32_t PollIntervalFromText(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end)
        return kDefaultPollInterval;
    // Digits beyond the upper bound only push the value further out of range, so
    // the magnitude saturates instead of overflowing.
    int64_t magnitude = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return kDefaultPollInterval;
        if (magnitude <= kMaxPollInterval)
            magnitude = magnitude * 10 + (c - '0');
    }
    if (negative || magnitude < kMinPollInterval)
        return kMinPollInterval;
    if (magnitude > kMaxPollInterval)
        return kMaxPollInterval;
    return static_cast<int32_t>(magnitude);
}
