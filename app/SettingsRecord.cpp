// ConverterSettings defaults, the two derivations, and the poll interval's reading.
#include "app/SettingsRecord.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// Supplies the settings the program starts from and turns setting texts into the values it works
// with. The default folders hang off the home folder, taken from a non-empty HOME, then the
// password database, then "/". DefaultSettings fills in the texts first and then runs
// DeriveSettings, which matches them to a compression, a PDF flag and a split flag.
// PollIntervalFromText stands apart and serves callers that hold the interval as text.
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
    // Adds the slash only where it is missing: "/home/u" leads to "/home/u/tifs/in", the fallback
    // "/" to "/tifs/in".
    if (home.empty() || home.back() != '/')
        home += '/';
    return home + "tifs/" + leaf;
#endif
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
    // Must follow the assignments above, whose texts it reads: "Group4" and "No" give tcGroup4, no
    // PDF and no splitting.
    DeriveSettings(s);
    return s;
}

void DeriveSettings(ConverterSettings& settings)
{
    settings.Compression = OutputTypeToCompression(settings.TiffOutputType);
    settings.PdfOutput = OutputTypeIsPdf(settings.TiffOutputType);
    settings.SplitPages = MultiPagesToSplitPages(settings.MultiPages);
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
        if (platform::SameTextIgnoringAsciiCase(outputType, type.name))
            return type.compression;
    // "PDF" ends here just as "None" does; PdfOutput is what tells them apart.
    return tcNone;
}

bool OutputTypeIsPdf(const std::string& outputType)
{
    return platform::SameTextIgnoringAsciiCase(outputType, kPdfOutputType);
}

bool MultiPagesToSplitPages(const std::string& multiPages)
{
    // Of all characters only y, e, s and the long s (U+017F, UTF-8 C5 BF) upper-case
    // to one of the letters of "YES"; fold the long s and compare the rest in ASCII.
    std::string folded;
    folded.reserve(multiPages.size());
    for (size_t i = 0; i < multiPages.size(); ++i) {
        // At the last byte compare sees one byte only, so a lone C5 is copied unchanged. "YE"
        // followed by C5 BF folds to "YEs" and counts as yes.
        if (multiPages.compare(i, 2, "\xC5\xBF") == 0) {
            folded += 's';
            ++i;
        } else {
            folded += multiPages[i];
        }
    }
    return platform::SameTextIgnoringAsciiCase(folded, "YES");
}

int32_t PollIntervalFromText(const std::string& text)
{
    const std::optional<int64_t> value = platform::ParseWholeNumber(text);
    if (!value)
        return kDefaultPollInterval;
    // Clamped in 64 bits before narrowing: 4294967297 becomes 2419200, while casting first would
    // give 1.
    return static_cast<int32_t>(std::clamp<int64_t>(*value, kMinPollInterval, kMaxPollInterval));
}
