// The file system on POSIX: paths are bytes, times set with utimensat without following a link.
#include "tests/support/FileSystem.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace testsupport {

std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

bool SetModifiedTime(const std::string& path, int offsetSeconds)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += offsetSeconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace testsupport
