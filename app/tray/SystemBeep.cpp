// SystemBeep through Qt's platform: the desktop's bell.
#include "app/tray/SystemBeep.h"

#include <QApplication>

void SystemBeep()
{
    QApplication::beep();
}
