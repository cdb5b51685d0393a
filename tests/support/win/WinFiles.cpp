// HoldOpen and SetAttributes over CreateFileW and SetFileAttributesW.
#include "tests/support/win/WinFiles.h"

#include "tests/support/FileSystem.h"

#include "platform/win/Win32.h"

namespace testsupport::win {

std::shared_ptr<void> HoldOpen(const std::string& path, uint32_t access, uint32_t share)
{
    const DWORD desired = ((access & Read) != 0 ? GENERIC_READ : 0) | ((access & Write) != 0 ? GENERIC_WRITE : 0);
    const DWORD sharing = ((share & ShareRead) != 0 ? FILE_SHARE_READ : 0) |
                          ((share & ShareWrite) != 0 ? FILE_SHARE_WRITE : 0) |
                          ((share & ShareDelete) != 0 ? FILE_SHARE_DELETE : 0);
    const HANDLE handle = ::CreateFileW(NativePath(path).c_str(), desired, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::shared_ptr<void>(handle, [](void* h) { ::CloseHandle(h); });
}

bool SetAttributes(const std::string& path, uint32_t attributes)
{
    DWORD value = 0;
    if ((attributes & ReadOnly) != 0)
        value |= FILE_ATTRIBUTE_READONLY;
    if ((attributes & Hidden) != 0)
        value |= FILE_ATTRIBUTE_HIDDEN;
    if ((attributes & System) != 0)
        value |= FILE_ATTRIBUTE_SYSTEM;
    if ((attributes & Archive) != 0)
        value |= FILE_ATTRIBUTE_ARCHIVE;
    return ::SetFileAttributesW(NativePath(path).c_str(), value == 0 ? FILE_ATTRIBUTE_NORMAL : value) != 0;
}

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileW(platform::win::WidePath(folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = platform::win::Narrow(entry.cFileName);
        if (name != "." && name != "..")
            names.insert(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

}  // namespace testsupport::win
