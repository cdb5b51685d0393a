// TestStore on Linux: the settings file under a folder of the test's own.
#include "tests/app/tray/TestStore.h"

#include <QFile>
#include <QSettings>

#include <filesystem>

namespace guitest {

namespace {

// Keeps the settings of a test in Vardale.conf under a folder that UseFreshStore sets. StoreValue
// writes through QSettings' native user scope, while the readers and ClearStore open that same
// file by its path. UseFreshStore must therefore come first: the other functions depend on the
// folder it records.
std::string& storeFolder()
{
    static std::string folder;
    return folder;
}

QString storePath()
{
    return QString::fromStdString(storeFolder() + "/Vardale.conf");
}

}  // namespace

void UseFreshStore(const std::string& dir)
{
    storeFolder() = dir;
    // Applies to QSettings objects made from now on; one that is already open keeps its old path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir));
}

void StoreValue(const QString& key, const QVariant& value)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vardale"));
    s.setValue(key, value);
    s.sync();
}

std::map<std::string, std::map<std::string, std::string>> StoredGroups()
{
    QSettings file(storePath(), QSettings::IniFormat);
    std::map<std::string, std::map<std::string, std::string>> groups;
    for (const QString& group : file.childGroups()) {
        file.beginGroup(group);
        for (const QString& key : file.childKeys())
            groups[group.toStdString()][key.toStdString()] = file.value(key).toString().toStdString();
        file.endGroup();
    }
    return groups;
}

std::string StoreSnapshot()
{
    QFile f(storePath());
    // The marker keeps a missing file distinct from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

void ClearStore()
{
    std::filesystem::remove(storePath().toStdString());
}

}  // namespace guitest
