// The system's reasons on Windows: the Win32 error in std::system_category(), in the words the POSIX side gives the same failure.
#include "platform/FileResult.h"
#include "platform/win/Win32.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The C library's reason nearest to a Win32 error, for its words only: a
// failure reads the same in the log on every system. 0 for one without a near kin.
int kinOf(DWORD error) noexcept
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    default:
        return 0;
    }
}

bool isSystem(const std::error_code& error) noexcept
{
    return error.category() == std::system_category();
}

}  // namespace

std::error_code LastSystemError() noexcept
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

FileStatus StatusOf(const std::error_code& error) noexcept
{
    if (error.category() != std::generic_category() && !isSystem(error))
        return FileStatus::Failed;
    return StatusOfErrno(isSystem(error) ? kinOf(static_cast<DWORD>(error.value())) : error.value());
}

std::string ReasonText(const std::error_code& error)
{
    if (!error)
        return "no reason given";
    if (!isSystem(error))
        return error.message();
    const DWORD code = static_cast<DWORD>(error.value());
    if (const int kin = kinOf(code); kin != 0)
        return std::strerror(kin);
    // No kin: the system's own words, as plain text on one line.
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 ? win::Narrow(std::wstring_view(text, length)) : std::string();
    if (text)
        ::LocalFree(text);
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(code) : words;
}

bool IsDiskFull(const std::error_code& error) noexcept
{
    if (isSystem(error))
        return error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL;
    return error == std::errc::no_space_on_device;
}

}  // namespace platform
