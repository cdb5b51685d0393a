// TestStore on Linux: the settings file under a folder of the test's own.
#include "tests/app/tray/TestStore.h"

#include <QSettings>

namespace guitest {

void UseFreshStore(const std::string& dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir));
}

void StoreValue(const QString& key, const QVariant& value)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vardale"));
    s.setValue(key, value);
    s.sync();
}

}  // namespace guitest
