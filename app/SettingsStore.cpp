// LoadSettings and WriteSetting over QSettings, with the store's table of values.
#include "app/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

struct SettingEntry {
    SettingId id;
    const char* section;
    const char* name;
};

constexpr SettingEntry kSettings[] = {
    {SettingId::TiffInputDir, "Settings", "TiffInputDir"},
    {SettingId::TiffInputSuffix, "Settings", "TiffInputSuffix"},
    {SettingId::TiffOutputDir, "Settings", "TiffOutputDir"},
    {SettingId::OutputSuffix, "Settings", "OutputSuffix"},
    {SettingId::TiffOutputType, "Format", "TiffOutputType"},
    {SettingId::PollInterval, "Settings", "PollInterval"},
    {SettingId::SinglePageSep, "Settings", "SinglePageSep"},
    {SettingId::MultiPages, "Settings", "MultiPages"},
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

QSettings::Format storeFormat()
{
    return QSettings::NativeFormat;
}

// The stored text of a value, or fallback when it is missing.
std::string readText(const QSettings& store, SettingId id, const std::string& fallback)
{
    const QString key = keyOf(id);
    if (!store.contains(key))
        return fallback;
    const QVariant value = store.value(key);
    // QSettings gives back "a, b" as a list and "@Invalid()" as an invalid value:
    // both are values of another type than text.
    if (value.typeId() != QMetaType::QString)
        throw ESettingsError(std::string("Invalid data type for '") + entry(id).name + "'");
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

const char* SettingSection(SettingId id)
{
    return entry(id).section;
}

const char* SettingName(SettingId id)
{
    return entry(id).name;
}

std::string SettingsLocation()
{
    const QSettings store(storeFormat(), QSettings::UserScope, QStringLiteral("Vardale"));
    return store.fileName().toStdString();
}

void LoadSettings(ConverterSettings& settings)
{
    const QSettings store(storeFormat(), QSettings::UserScope, QStringLiteral("Vardale"));
    createStoreIfMissing(store);
    const ConverterSettings defaults = DefaultSettings();

    settings.TiffInputSuffix = readText(store, SettingId::TiffInputSuffix, defaults.TiffInputSuffix);
    settings.TiffInputDir = readText(store, SettingId::TiffInputDir, defaults.TiffInputDir);
    settings.TiffOutputDir = readText(store, SettingId::TiffOutputDir, defaults.TiffOutputDir);
    settings.OutputSuffix = readText(store, SettingId::OutputSuffix, defaults.OutputSuffix);
    settings.TiffOutputType = readText(store, SettingId::TiffOutputType, defaults.TiffOutputType);
    settings.PollInterval = PollIntervalFromText(
        readText(store, SettingId::PollInterval, std::to_string(defaults.PollInterval)));
    settings.SinglePageSep = readText(store, SettingId::SinglePageSep, defaults.SinglePageSep);
    settings.MultiPages = readText(store, SettingId::MultiPages, defaults.MultiPages);

    settings.Compression = OutputTypeToCompression(settings.TiffOutputType);
    settings.SplitPages = MultiPagesToSplitPages(settings.MultiPages);
}

void WriteSetting(SettingId id, const std::string& text)
{
    QSettings store(storeFormat(), QSettings::UserScope, QStringLiteral("Vardale"));
    store.setValue(keyOf(id), QString::fromStdString(text));
    store.sync();
    // A FormatError only says that lines of the file could not be parsed when it
    // was read; the write itself failed when the status is AccessError.
    if (store.status() == QSettings::AccessError)
        throw ESettingsError(std::string("Failed to set data for '") + entry(id).name + "'");
}
