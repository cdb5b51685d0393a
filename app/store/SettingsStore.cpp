// LoadSettings and WriteSetting over the system's store (StoreAccess), with the store's table of values.
#include "app/store/SettingsStore.h"

#include "app/store/StoreAccess.h"

#include "platform/Text.h"

#include <optional>

namespace {

// One stored value: its section, its name and its field of the record. The only
// number, PollInterval, has no text field: it is read by PollIntervalFromText.
// Defaults are those of DefaultSettings. LoadSettings reads in the table's order.
struct SettingEntry {
    SettingId id;
    const char* section;
    const char* name;
    // Pointer to the record's member that takes the text; null marks the row whose value
    // LoadSettings must parse as a number instead.
    std::string ConverterSettings::*text;
};

// Rows are found by id and not by position, so their order may differ from the enum's. It does
// decide which fields are already filled when a read throws part way through LoadSettings.
constexpr SettingEntry kSettings[] = {
    {SettingId::TiffInputSuffix, "Settings", "TiffInputSuffix", &ConverterSettings::TiffInputSuffix},
    {SettingId::TiffInputDir, "Settings", "TiffInputDir", &ConverterSettings::TiffInputDir},
    {SettingId::TiffOutputDir, "Settings", "TiffOutputDir", &ConverterSettings::TiffOutputDir},
    {SettingId::OutputSuffix, "Settings", "OutputSuffix", &ConverterSettings::OutputSuffix},
    {SettingId::TiffOutputType, "Format", "TiffOutputType", &ConverterSettings::TiffOutputType},
    {SettingId::PollInterval, "Settings", "PollInterval", nullptr},
    {SettingId::SinglePageSep, "Settings", "SinglePageSep", &ConverterSettings::SinglePageSep},
    {SettingId::MultiPages, "Settings", "MultiPages", &ConverterSettings::MultiPages},
    {SettingId::SettleSeconds, "Settings", "SettleSeconds", &ConverterSettings::SettleSeconds},
    {SettingId::OcrLanguages, "Format", "OcrLanguages", &ConverterSettings::OcrLanguages},
};

// Linear search over the table; the reference stays valid for the whole run because the table is
// static.
const SettingEntry& entry(SettingId id)
{
    for (const auto& e : kSettings)
        if (e.id == id)
            return e;
    return kSettings[0];  // unreachable: every id has its row
}


// The stored text of a value, or fallback when it or its section is missing.
std::string readText(const SettingEntry& e, const std::string& fallback)
{
    // A stored empty text is still a value and wins over the fallback; only nullopt selects the
    // default. An ESettingsError from the read passes through to the caller.
    std::optional<std::string> stored = ReadStoredText(e.section, e.name);
    return stored ? std::move(*stored) : fallback;
}

}  // namespace

// The pointer is to a string literal of the table: it never expires and must not be freed.
const char* SettingName(SettingId id)
{
    return entry(id).name;
}

std::string SettingsLocation()
{
    return StoreLocation();
}

void LoadSettings(ConverterSettings& settings, std::string* adjusted)
{
    CreateStoreIfMissing();
    const ConverterSettings defaults = DefaultSettings();
    for (const SettingEntry& e : kSettings) {
        if (e.text != nullptr) {
            settings.*e.text = readText(e, defaults.*e.text);
            continue;
        }
        // The default is turned into text first, so a missing interval takes the same path through
        // the parser as a stored one.
        const std::string stored = readText(e, std::to_string(defaults.PollInterval));
        settings.PollInterval = PollIntervalFromText(stored);
        // Parsed a second time only to learn whether the value in use differs from the stored one:
        // "10" read as 10 gives no sentence, while "0" lies below the range, so the interval in
        // use differs and is reported.
        const std::optional<int64_t> number = platform::ParseWholeNumber(stored);
        // The string is assigned only in this case and not cleared otherwise, so a caller that
        // tests it for emptiness must pass it in empty.
        if (adjusted && (!number || *number != settings.PollInterval))
            *adjusted = "the stored " + std::string(e.name) + " \"" + stored + "\" is not a number of seconds from " +
                        std::to_string(kMinPollInterval) + " to " + std::to_string(kMaxPollInterval) + "; " +
                        std::to_string(settings.PollInterval) + " is used";
    }
    // Must follow the loop, since derived fields depend on the stored ones; a read that throws
    // skips this step and leaves them as they were.
    DeriveSettings(settings);
}

// Changes the store alone: a ConverterSettings already in memory keeps its old value until it is
// loaded again or set by the caller.
void WriteSetting(SettingId id, const std::string& text)
{
    const SettingEntry& e = entry(id);
    if (!WriteStoredText(e.section, e.name, text))
        throw ESettingsError(std::string("Failed to set data for '") + e.name + "'");
}

std::vector<std::string> SettingsWarnings(const ConverterSettings& settings)
{
    std::vector<std::string> warnings;
    // The printable forms serve the messages only; the lookups and comparisons below use the raw
    // texts.
    const std::string type = platform::PrintableText(settings.TiffOutputType);
    const std::string suffix = platform::PrintableText(settings.OutputSuffix);
    const OutputType* known = FindOutputType(settings.TiffOutputType);
    if (known == nullptr)
        warnings.push_back("output type \"" + type + "\" is not known (" + OutputTypeNames() +
                           "): the outputs are written as uncompressed TIFF images");
    // A known type without a compression is the PDF case. An unknown type counts as TIFF, so an
    // unknown type with suffix "pdf" yields two warnings: this one's predecessor and the last.
    const bool pdf = known != nullptr && !known->compression;
    const bool tiffName = platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, "tif") ||
                          platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, "tiff");
    if (pdf && tiffName)
        warnings.push_back("output type " + type + " with output suffix \"" + suffix +
                           "\": PDF documents are written under ." + suffix + " names");
    // Excludes the check above through pdf, so at most one suffix warning is given.
    if (!pdf && platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, kPdfOutputSuffix))
        warnings.push_back("output type \"" + type + "\" with output suffix \"" + suffix +
                           "\": TIFF images are written under ." + suffix + " names");
    return warnings;
}

std::string SettingsChangeLine(const ConverterSettings& settings)
{
    using platform::PrintableText;
    // Texts pass through PrintableText because they come from the user's store; the languages
    // appear only when TextLayer is set, a field that is not stored itself.
    return "settings changed: collection folder " + PrintableText(settings.TiffInputDir) + " (suffix " +
           PrintableText(settings.TiffInputSuffix) + "), destination folder " +
           PrintableText(settings.TiffOutputDir) + " (suffix " + PrintableText(settings.OutputSuffix) +
           "), output type " + PrintableText(settings.TiffOutputType) +
           (settings.TextLayer ? " (languages " + PrintableText(settings.OcrLanguages) + ")" : "") +
           ", one file per page " +
           PrintableText(settings.MultiPages) + " (separator \"" + PrintableText(settings.SinglePageSep) +
           "\"), poll every " + std::to_string(settings.PollInterval) + " s";
}
