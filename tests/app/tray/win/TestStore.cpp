// TestStore on Windows: HKEY_CURRENT_USER\Vardale of the test's Wine prefix, emptied for every test.
#include "tests/app/tray/TestStore.h"

#include <QSettings>

namespace guitest {

namespace {

const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\Vardale");

}  // namespace

void UseFreshStore(const std::string&)
{
    ClearStore();
}

void StoreValue(const QString& key, const QVariant& value)
{
    QSettings store(kKey, QSettings::NativeFormat);
    store.setValue(key, value);
    store.sync();
}

std::map<std::string, std::map<std::string, std::string>> StoredGroups()
{
    QSettings store(kKey, QSettings::NativeFormat);
    std::map<std::string, std::map<std::string, std::string>> groups;
    for (const QString& group : store.childGroups()) {
        store.beginGroup(group);
        for (const QString& key : store.childKeys())
            groups[group.toStdString()][key.toStdString()] = store.value(key).toString().toStdString();
        store.endGroup();
    }
    return groups;
}

// The registry has no bytes to compare: the groups, keys and texts in their order stand for them.
std::string StoreSnapshot()
{
    std::string text;
    for (const auto& [group, values] : StoredGroups())
        for (const auto& [key, value] : values)
            text += group + "/" + key + "=" + value + "\n";
    return text;
}

void ClearStore()
{
    QSettings store(kKey, QSettings::NativeFormat);
    store.clear();
    store.sync();
}

}  // namespace guitest
