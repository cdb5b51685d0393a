// What the systems share of how a file operation ended.
#include "platform/FileResult.h"

#include <cerrno>

namespace platform {

FileStatus StatusOfErrno(int value) noexcept
{
    switch (value) {
    case ENOENT:
    case ENOTDIR:
        return FileStatus::Absent;
    case EEXIST:
        return FileStatus::Taken;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileStatus::Denied;
    default:
        return FileStatus::Failed;
    }
}

}  // namespace platform
