// TestStore on Windows: HKEY_CURRENT_USER\Vardale of the test's Wine prefix, emptied for every test.
#include "tests/app/tray/TestStore.h"

#include <QSettings>

namespace guitest {

namespace {

const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\Vardale");

}  // namespace

void UseFreshStore(const std::string&)
{
    QSettings store(kKey, QSettings::NativeFormat);
    store.clear();
    store.sync();
}

void StoreValue(const QString& key, const QVariant& value)
{
    QSettings store(kKey, QSettings::NativeFormat);
    store.setValue(key, value);
    store.sync();
}

}  // namespace guitest
