// The file system on Windows: paths in UTF-16 (long ones in their \\?\ form), times set with SetFileTime.
#include "tests/support/FileSystem.h"

#include "platform/win/Win32.h"

#include <cstdint>

namespace testsupport {

std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(platform::win::WidePath(utf8));
}

bool SetModifiedTime(const std::string& path, int offsetSeconds)
{
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and sharing everything lets the open
    // succeed beside other handles. Backup semantics are required to open a folder; the reparse
    // flag stamps a link itself, not its target.
    const HANDLE file = ::CreateFileW(NativePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns steps, so -60 seconds becomes -600000000, and adding it as unsigned
    // wraps round to a subtraction. Widening first keeps the product from overflowing int.
    t.QuadPart += static_cast<ULONGLONG>(static_cast<int64_t>(offsetSeconds) * 10000000LL);
    FILETIME stamped{};
    stamped.dwLowDateTime = t.LowPart;
    stamped.dwHighDateTime = t.HighPart;
    // The null leaves the creation time alone; last access and last write get the same stamp.
    const bool done = ::SetFileTime(file, nullptr, &stamped, &stamped) != 0;
    ::CloseHandle(file);
    return done;
}

}  // namespace testsupport
