// The local, monotonic and real-time clocks over the Win32 time calls.
#include "platform/Clock.h"

#include "platform/win/Win32.h"

namespace platform {

TDateTime Now()
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                          local.wMilliseconds);
}

int64_t MonotonicMs()
{
    return static_cast<int64_t>(::GetTickCount64());
}

int64_t RealTimeMs()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return win::UnixMsOf(now);
}

}  // namespace platform
