// SetAside over Win32: the private names of a folder, and the hold as an exclusive lock on one byte beyond any file's end.
#include "platform/SetAside.h"

#include "platform/win/Win32.h"

#include <new>

#include <io.h>

namespace platform {

using win::HandleGuard;

namespace {

// The byte that marks a held file: byte-range locks on Windows keep other
// handles from reading what they cover, so the mark lies where no file reaches.
constexpr DWORD kMarkLow = MAXDWORD - 1;
constexpr DWORD kMarkHigh = 0x7FFFFFFF;

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNs = win::UnixNsOf(info.ftLastWriteTime);
    return stamp;
}

}  // namespace

std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    try {
        WIN32_FIND_DATAW entry{};
        const std::wstring pattern = win::WidePath(JoinPath(folder, prefix + "*"));
        const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                               nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name = win::Narrow(entry.cFileName);
            // The system's matching also looks at short 8.3 names, and without regard to case.
            if (name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(std::move(name));
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    } catch (const std::bad_alloc&) {
    }
    return names;
}

Found<FileStamp> StampOfOpened(const std::string& path)
{
    // No access asked for, so no share mode of another holder is in the way.
    HandleGuard handle(win::OpenFile(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info))
        return FileResult::FromLastError();
    if (!win::IsRegularFile(info.dwFileAttributes))
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    return stampOf(info);
}

FileHold::~FileHold()
{
    Release();
}

FileResult FileHold::TryHold(const std::string& path)
{
    Release();
    // Every sharing allowed: the holder renames and deletes the file by name.
    HandleGuard handle(win::OpenFile(path, GENERIC_READ, win::kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return FileStatus::Busy;
        return FileResult::Failed({static_cast<int>(error), std::system_category()});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info) || !win::IsRegularFile(info.dwFileAttributes) ||
        ::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    OVERLAPPED at{};
    at.Offset = kMarkLow;
    at.OffsetHigh = kMarkHigh;
    if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING)
            return FileStatus::Busy;
        return FileResult::FromLastError();
    }
    m_fd = win::DescriptorOf(handle.release(), false);
    if (m_fd < 0)
        return FileResult::Failed(std::make_error_code(std::errc::too_many_files_open));
    return FileResult::Done();
}

std::optional<FileStamp> FileHold::Stamp() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (m_fd < 0 || !::GetFileInformationByHandle(win::HandleOf(m_fd), &info))
        return std::nullopt;
    return stampOf(info);
}

void FileHold::Release() noexcept
{
    // Closing the handle drops its lock.
    if (m_fd >= 0) {
        ::_close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
