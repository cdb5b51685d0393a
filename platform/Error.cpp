// The system's reasons on POSIX systems: errno in std::system_category(), its words from the C library.
#include "platform/FileResult.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::error_code LastSystemError() noexcept
{
    return {errno, std::system_category()};
}

FileStatus StatusOf(const std::error_code& error) noexcept
{
    // Both categories name errno values here.
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return FileStatus::Failed;
    return StatusOfErrno(error.value());
}

std::string ReasonText(const std::error_code& error)
{
    if (!error)
        return "no reason given";
    return error.message();
}

bool IsDiskFull(const std::error_code& error) noexcept
{
    return error == std::errc::no_space_on_device;
}

}  // namespace platform
