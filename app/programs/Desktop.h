// Desktop: whether the program can have windows and a tray icon, before Qt has started.
#pragma once

// Linux: a display is named (DISPLAY or WAYLAND_DISPLAY). Windows: the process's
// window station is the interactive one (not a service's).
bool DesktopReachable();

// Why DesktopReachable() is false, for the message that the program runs headless.
const char* NoDesktopReason();

// The Qt platform that runs the program without windows (QT_QPA_PLATFORM's form):
// Linux: offscreen. Windows: minimal with the system's fonts (Qt for Windows is built
// without FreeType, which the offscreen platform needs there).
const char* HeadlessPlatform();
