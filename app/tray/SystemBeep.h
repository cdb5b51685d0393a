// SystemBeep: the system's default sound, as a failed conversion makes it.
#pragma once

// Linux: QApplication::beep() (SystemBeep.cpp). Windows: MessageBeep(MB_OK), the
// default sound of the user's sound scheme, also when no window is shown
// (win/SystemBeep.cpp).
void SystemBeep();
