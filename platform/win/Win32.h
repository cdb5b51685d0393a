// Win32: the platform layer's own helpers for Win32 calls (UTF-8 and UTF-16, handle guard, descriptors, times).
#pragma once

#include <windows.h>

// windows.h names DeleteFile, CopyFile and MoveFile as macros; the platform layer
// has functions of its own under such names.
#undef DeleteFile
#undef CopyFile
#undef MoveFile

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win {

// UTF-8 as the program holds text, UTF-16 as the wide Win32 calls take it. A
// sequence that is no valid UTF-8 (or UTF-16) becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A path as the wide file calls take it: UTF-16, and, once its full form is as
// long as kLongPathFrom or longer, that full form (backslashes, no "." or "..")
// behind the \\?\ prefix (\\?\UNC\ for a network path), which lifts the
// MAX_PATH limit. A shorter path stays as given, so the system reads it as always.
inline constexpr size_t kLongPathFrom = MAX_PATH - 12;  // a folder's limit: room for an 8.3 name
std::wstring WidePath(std::string_view utf8);

// Owns a file handle and closes it on every way out of a scope.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    ~HandleGuard()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

    HANDLE get() const noexcept { return m_handle; }
    bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Closes the handle held, if any, and takes handle instead; the last error is
    // kept, so that it still tells why a failed open that gave handle failed.
    void reset(HANDLE handle) noexcept
    {
        const DWORD error = ::GetLastError();
        close();
        m_handle = handle;
        ::SetLastError(error);
    }
    HANDLE release() noexcept
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    // Closes now and reports the result; the last error is kept when it fails.
    bool close() noexcept
    {
        const HANDLE handle = release();
        return handle == INVALID_HANDLE_VALUE || handle == nullptr || ::CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// Hands a handle over to a C run-time descriptor, which owns it from then on
// (closing the descriptor closes the handle); -1 when that fails, the handle
// then being closed. The descriptor's number is what the layer's headers keep.
int DescriptorOf(HANDLE handle, bool writable) noexcept;
// The handle behind a descriptor made by DescriptorOf.
HANDLE HandleOf(int descriptor) noexcept;

// A file time (100 ns since 1601-01-01 UTC) as nanoseconds and milliseconds since 1970-01-01 UTC.
int64_t UnixNsOf(const FILETIME& time) noexcept;
inline int64_t UnixMsOf(const FILETIME& time) noexcept
{
    return UnixNsOf(time) / 1000000;
}

// Whether the attributes are those of a regular file: no folder, no reparse point
// (a symbolic link or junction), no device.
inline bool IsRegularFile(DWORD attributes) noexcept
{
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Share modes: none at all, readers only, and everyone.
inline constexpr DWORD kShareNone = 0;
inline constexpr DWORD kShareRead = FILE_SHARE_READ;
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW with a UTF-8 path, no security attributes and no template.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) noexcept;

}  // namespace platform::win
