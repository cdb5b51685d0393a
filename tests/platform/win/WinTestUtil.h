// Helpers of the Windows platform tests: UTF-16 paths, a handle held with a chosen share mode, file ages.
#pragma once

#include <windows.h>

#undef DeleteFile

#include "tests/support/FileSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace wintest {

inline std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// A handle that another program would hold, closed when the object goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = INVALID_HANDLE_VALUE; }

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

inline Handle openWith(const std::string& path, DWORD access, DWORD share)
{
    return Handle(
        ::CreateFileW(widen(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Whether the tests run under Wine, which leaves some of Windows's rules unenforced.
inline bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Sets a file's modification time to now + offsetSeconds.
inline void setAge(const std::string& path, int offsetSeconds)
{
    ASSERT_TRUE(testsupport::SetModifiedTime(path, offsetSeconds));
}

}  // namespace wintest
