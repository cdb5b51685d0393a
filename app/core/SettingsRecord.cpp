// ConverterSettings defaults, the two derivations, and the poll interval's reading.
#include "app/core/SettingsRecord.h"

#include "app/core/TextLayers.h"
#include "platform/Text.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// Joins the home folder, exactly one slash, "tifs/" and the leaf. A home of "/home/x" gives
// "/home/x/tifs/in" for "in"; an empty home gives "/tifs/in", still an absolute path.
std::string defaultFolder(const char* leaf)
{
#ifdef _WIN32
    return std::string("c:\\tifs\\") + leaf;
#else
    std::string home = platform::HomeFolder();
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
    s.OutputSuffix = kTiffOutputSuffix;
    s.TiffOutputType = "Group4";
    s.PollInterval = kDefaultPollInterval;
    s.SinglePageSep = ".";
    s.MultiPages = kMultiPagesNo;
    s.SettleSeconds = std::to_string(kDefaultSettleSeconds);
    s.OcrLanguages = DefaultTextLayerLanguages();
    // Must stay after the assignments above: it reads TiffOutputType, MultiPages and
    // SettleSeconds.
    DeriveSettings(s);
    return s;
}

void DeriveSettings(ConverterSettings& settings)
{
    settings.Compression = OutputTypeToCompression(settings.TiffOutputType);
    const OutputType* type = FindOutputType(settings.TiffOutputType);
    // An unknown type name gives no text layer, just as it gives tcNone above.
    settings.TextLayer = type != nullptr && type->textLayer;
    settings.SplitPages = MultiPagesToSplitPages(settings.MultiPages);
    settings.SettleMs = int64_t{SettleSecondsFromText(settings.SettleSeconds)} * 1000;
}

const OutputType* FindOutputType(const std::string& name)
{
    for (const OutputType& type : kOutputTypes)
        if (platform::SameTextIgnoringAsciiCase(name, type.name))
            return &type;
    // A found entry lies in the constant table, so callers may keep the pointer and must not free
    // it.
    return nullptr;
}

std::string OutputTypeNames()
{
    std::string names;
    const size_t count = std::size(kOutputTypes);
    for (size_t i = 0; i < count; ++i) {
        // With seven types, indexes 1 to 5 are preceded by a comma and index 6, the last, by " or
        // ".
        if (i > 0)
            names += i + 1 == count ? " or " : ", ";
        names += kOutputTypes[i].name;
    }
    return names;
}

std::optional<TTiffCompression> OutputTypeToCompression(const std::string& outputType)
{
    const OutputType* type = FindOutputType(outputType);
    // An empty optional means PDF, so an unknown name has to give a real value, tcNone, to stay a
    // TIFF type.
    return type != nullptr ? type->compression : tcNone;
}

bool MultiPagesToSplitPages(const std::string& multiPages)
{
    // Of all characters only y, e, s and the long s (U+017F, UTF-8 C5 BF) upper-case
    // to one of the letters of "YES"; fold the long s and compare the rest in ASCII.
    std::string folded;
    folded.reserve(multiPages.size());
    for (size_t i = 0; i < multiPages.size(); ++i) {
        // At the last byte compare sees one character only, which never equals the two-byte
        // sequence, so nothing is read past the end. The extra step of i skips the second byte:
        // "YE" plus the long s folds to "YEs".
        if (multiPages.compare(i, 2, "\xC5\xBF") == 0) {
            folded += 's';
            ++i;
        } else {
            folded += multiPages[i];
        }
    }
    return platform::SameTextIgnoringAsciiCase(folded, kMultiPagesYes);
}

int32_t PollIntervalFromText(const std::string& text)
{
    const std::optional<int64_t> value = platform::ParseWholeNumber(text);
    if (!value)
        return kDefaultPollInterval;
    // Clamped while still 64 bits wide, so narrowing cannot wrap: "9999999999" gives 2419200 and
    // "-5" gives 1.
    return static_cast<int32_t>(std::clamp<int64_t>(*value, kMinPollInterval, kMaxPollInterval));
}

int32_t SettleSecondsFromText(const std::string& text)
{
    const std::optional<int64_t> value = platform::ParseWholeNumber(text);
    if (!value)
        return kDefaultSettleSeconds;
    // "0" gives 1 and "100000" gives 86400, which DeriveSettings turns into 86400000 ms.
    return static_cast<int32_t>(std::clamp<int64_t>(*value, kMinSettleSeconds, kMaxSettleSeconds));
}
