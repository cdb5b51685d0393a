// Ownership over POSIX: the owner, group and write permissions of a file.
#include "platform/Ownership.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Found<bool> WritableByThisUserAlone(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return FileResult::FromLastError();
    if (info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & S_IWOTH) != 0)
        return false;
    return (info.st_mode & S_IWGRP) == 0 || info.st_gid == ::getegid();
}

}  // namespace platform
