// Desktop on Linux: an X11 or Wayland display named in the environment.
#include "app/programs/Desktop.h"

#include <QtGlobal>

bool DesktopReachable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const char* NoDesktopReason()
{
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

const char* HeadlessPlatform()
{
    return "offscreen";
}
