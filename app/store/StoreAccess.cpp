// StoreAccess over QSettings in its native format: a file of groups and keys.
#include "app/store/StoreAccess.h"

#include "app/core/Identity.h"
#include "app/store/SettingsError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace {

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(kProductName));
}

QString keyOf(const char* section, const char* name)
{
    return QString::fromLatin1(section) + QLatin1Char('/') + QString::fromLatin1(name);
}

}  // namespace

std::string StoreLocation()
{
    return openStore()->fileName().toStdString();
}

// QSettings writes no file until a value is set; the store is to exist after the
// first load all the same.
void CreateStoreIfMissing()
{
    const QString path = openStore()->fileName();
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}

std::optional<std::string> ReadStoredText(const char* section, const char* name)
{
    const std::unique_ptr<const QSettings> store = openStore();
    const QString key = keyOf(section, name);
    if (!store->contains(key))
        return std::nullopt;
    const QVariant value = store->value(key);
    // QSettings gives back "a, b" as a list and "@Invalid()" as an invalid value:
    // both are values of another type than text.
    if (value.typeId() != QMetaType::QString)
        throw ESettingsError(std::string("Invalid data type for '") + name + "'");
    return value.toString().toStdString();
}

bool WriteStoredText(const char* section, const char* name, const std::string& text)
{
    const std::unique_ptr<QSettings> store = openStore();
    store->setValue(keyOf(section, name), QString::fromStdString(text));
    store->sync();
    // A FormatError only says that lines of the file could not be parsed when it
    // was read; the write itself failed when the status is AccessError.
    return store->status() != QSettings::AccessError;
}
