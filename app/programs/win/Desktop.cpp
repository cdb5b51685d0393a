// Desktop on Windows: the window station of the process is visible (a service's is not).
#include "app/programs/Desktop.h"

#include <windows.h>

bool DesktopReachable()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;  // nothing known against it: let Qt try
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

const char* NoDesktopReason()
{
    return "no desktop (the process runs in a service's window station)";
}

const char* HeadlessPlatform()
{
    return "minimal:enable_fonts";
}
