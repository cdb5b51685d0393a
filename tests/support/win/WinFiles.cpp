// HoldOpen and SetAttributes over CreateFileW and SetFileAttributesW.
#include "tests/support/win/WinFiles.h"

#include "tests/support/FileSystem.h"

#include "platform/win/Win32.h"

namespace testsupport::win {

std::shared_ptr<void> HoldOpen(const std::string& path, uint32_t access, uint32_t share)
{
    // The flags map one by one, so Read | Write (3) asks for both rights; 0 opens the file with
    // neither.
    const DWORD desired = ((access & Read) != 0 ? GENERIC_READ : 0) | ((access & Write) != 0 ? GENERIC_WRITE : 0);
    const DWORD sharing = ((share & ShareRead) != 0 ? FILE_SHARE_READ : 0) |
                          ((share & ShareWrite) != 0 ? FILE_SHARE_WRITE : 0) |
                          ((share & ShareDelete) != 0 ? FILE_SHARE_DELETE : 0);
    const HANDLE handle = ::CreateFileW(NativePath(path).c_str(), desired, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed open gives INVALID_HANDLE_VALUE, which is not null, so it must be caught before the
    // handle is wrapped.
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // The deleter closes the handle when the last copy of the pointer goes, which also ends the
    // share restrictions.
    return std::shared_ptr<void>(handle, [](void* h) { ::CloseHandle(h); });
}

// Replaces the file's settable attributes rather than adding to them: ReadOnly | Hidden (3) on an
// archived file clears its archive bit.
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
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in just when no other bit is
    // set.
    return ::SetFileAttributesW(NativePath(path).c_str(), value == 0 ? FILE_ATTRIBUTE_NORMAL : value) != 0;
}

namespace {

// The \\?\ form of folder\name: the folder's full path, the name exactly as given.
std::wstring longForm(const std::string& folder, const std::string& name)
{
    const std::wstring wide = platform::win::Widen(folder);
    // Asked with no buffer, the call returns the length with the closing null; the second call
    // returns it without, so the resize trims that: for C:\t first 5, then 4.
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    return L"\\\\?\\" + full + L"\\" + platform::win::Widen(name);
}

}  // namespace

bool PutUnderAnyName(const std::string& folder, const std::string& name, const std::string& content)
{
    // An existing file of that name is emptied first, and share mode 0 keeps others out until the
    // close.
    const HANDLE file = ::CreateFileW(longForm(folder, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
                    written == content.size();
    // The close comes first in the condition so that it also runs after a failed or short write.
    return ::CloseHandle(file) != 0 && ok;
}

std::optional<std::string> ReadUnderAnyName(const std::string& folder, const std::string& name)
{
    const HANDLE file = ::CreateFileW(longForm(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with n at 0, so an empty file gives an empty
    // string, not nullopt.
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        content.append(buffer, n);
    ::CloseHandle(file);
    return content;
}

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileW(platform::win::WidePath(folder + "\\*").c_str(), &entry);
    // A folder that cannot be listed gives an empty set, the same as an empty folder.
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
