// The local, monotonic and real-time clocks over clock_gettime.
#include "platform/Clock.h"

#include "platform/Posix.h"

#include <ctime>

namespace platform {

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    // A leap second (tm_sec 60) is folded into the second before it.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

int64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return posix::MsOf(ts);
}

int64_t RealTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return posix::MsOf(ts);
}

}  // namespace platform
