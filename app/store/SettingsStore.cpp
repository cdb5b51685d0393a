// LoadSettings and WriteSetting over QSettings, with the store's table of values.
#include "app/store/SettingsStore.h"

#include "platform/Text.h"

#include "app/core/Identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace {

// One stored value: its section, its name and its field of the record. The only
// number, PollInterval, has no text field: it is read by PollIntervalFromText.
// Defaults are those of DefaultSettings. LoadSettings reads in the table's order.
struct SettingEntry {
    SettingId id;
    const char* section;
    const char* name;
    std::string ConverterSettings::*text;
};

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

const SettingEntry& entry(SettingId id)
{
    for (const auto& e : kSettings)
        if (e.id == id)
            return e;
    return kSettings[0];  // unreachable: every id has its row
}

QString keyOf(SettingId id)
{
    const SettingEntry& e = entry(id);
    return QString::fromLatin1(e.section) + QLatin1Char('/') + QString::fromLatin1(e.name);
}

// The program's one store (see SettingsLocation).
std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(kProductName));
}

// The stored text of a value, or fallback when it is missing.
std::string readText(const QSettings& store, const SettingEntry& e, const std::string& fallback)
{
    const QString key = keyOf(e.id);
    if (!store.contains(key))
        return fallback;
    const QVariant value = store.value(key);
    // QSettings gives back "a, b" as a list and "@Invalid()" as an invalid value:
    // both are values of another type than text.
    if (value.typeId() != QMetaType::QString)
        throw ESettingsError(std::string("Invalid data type for '") + e.name + "'");
    return value.toString().toStdString();
}

// QSettings writes no file until a value is set; the store is to exist after the
// first load all the same. A failure here is left to the first write to report.
void createStoreIfMissing(const QSettings& store)
{
#ifndef _WIN32
    const QString path = store.fileName();
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
#else
    (void)store;
#endif
}

}  // namespace

const char* SettingName(SettingId id)
{
    return entry(id).name;
}

std::string SettingsLocation()
{
    return openStore()->fileName().toStdString();
}

void LoadSettings(ConverterSettings& settings, std::string* adjusted)
{
    const std::unique_ptr<const QSettings> store = openStore();
    createStoreIfMissing(*store);
    const ConverterSettings defaults = DefaultSettings();
    for (const SettingEntry& e : kSettings) {
        if (e.text != nullptr) {
            settings.*e.text = readText(*store, e, defaults.*e.text);
            continue;
        }
        const std::string stored = readText(*store, e, std::to_string(defaults.PollInterval));
        settings.PollInterval = PollIntervalFromText(stored);
        const std::optional<int64_t> number = platform::ParseWholeNumber(stored);
        if (adjusted && (!number || *number != settings.PollInterval))
            *adjusted = "the stored " + std::string(e.name) + " \"" + stored + "\" is not a number of seconds from " +
                        std::to_string(kMinPollInterval) + " to " + std::to_string(kMaxPollInterval) + "; " +
                        std::to_string(settings.PollInterval) + " is used";
    }
    DeriveSettings(settings);
}

void WriteSetting(SettingId id, const std::string& text)
{
    const std::unique_ptr<QSettings> store = openStore();
    store->setValue(keyOf(id), QString::fromStdString(text));
    store->sync();
    // A FormatError only says that lines of the file could not be parsed when it
    // was read; the write itself failed when the status is AccessError.
    if (store->status() == QSettings::AccessError)
        throw ESettingsError(std::string("Failed to set data for '") + entry(id).name + "'");
}

std::vector<std::string> SettingsWarnings(const ConverterSettings& settings)
{
    std::vector<std::string> warnings;
    const std::string type = platform::PrintableText(settings.TiffOutputType);
    const std::string suffix = platform::PrintableText(settings.OutputSuffix);
    const OutputType* known = FindOutputType(settings.TiffOutputType);
    if (known == nullptr)
        warnings.push_back("output type \"" + type + "\" is not known (" + OutputTypeNames() +
                           "): the outputs are written as uncompressed TIFF images");
    const bool pdf = known != nullptr && !known->compression;
    const bool tiffName = platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, "tif") ||
                          platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, "tiff");
    if (pdf && tiffName)
        warnings.push_back("output type " + type + " with output suffix \"" + suffix +
                           "\": PDF documents are written under ." + suffix + " names");
    if (!pdf && platform::SameTextIgnoringAsciiCase(settings.OutputSuffix, kPdfOutputSuffix))
        warnings.push_back("output type \"" + type + "\" with output suffix \"" + suffix +
                           "\": TIFF images are written under ." + suffix + " names");
    return warnings;
}

std::string SettingsChangeLine(const ConverterSettings& settings)
{
    using platform::PrintableText;
    return "settings changed: collection folder " + PrintableText(settings.TiffInputDir) + " (suffix " +
           PrintableText(settings.TiffInputSuffix) + "), destination folder " +
           PrintableText(settings.TiffOutputDir) + " (suffix " + PrintableText(settings.OutputSuffix) +
           "), output type " + PrintableText(settings.TiffOutputType) +
           (settings.TextLayer ? " (languages " + PrintableText(settings.OcrLanguages) + ")" : "") +
           ", one file per page " +
           PrintableText(settings.MultiPages) + " (separator \"" + PrintableText(settings.SinglePageSep) +
           "\"), poll every " + std::to_string(settings.PollInterval) + " s";
}
