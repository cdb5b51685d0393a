// SystemBeep on Windows: MessageBeep with the default sound.
#include "app/tray/SystemBeep.h"

#include <windows.h>

void SystemBeep()
{
    ::MessageBeep(MB_OK);
}
