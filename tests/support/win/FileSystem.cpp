// The file system on Windows: paths in UTF-16, times set with SetFileTime on a reparse point itself.
#include "tests/support/FileSystem.h"

#include <windows.h>

#include <cstdint>

namespace testsupport {

namespace {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(widen(utf8));
}

bool SetModifiedTime(const std::string& path, int offsetSeconds)
{
    const HANDLE file = ::CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart += static_cast<ULONGLONG>(static_cast<int64_t>(offsetSeconds) * 10000000LL);
    FILETIME stamped{};
    stamped.dwLowDateTime = t.LowPart;
    stamped.dwHighDateTime = t.HighPart;
    const bool done = ::SetFileTime(file, nullptr, &stamped, &stamped) != 0;
    ::CloseHandle(file);
    return done;
}

}  // namespace testsupport
