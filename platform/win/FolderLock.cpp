// FolderLock: LockFileEx over the whole of the folder's hidden lock file.
#include "platform/FolderLock.h"

#include "platform/FileOps.h"
#include "platform/win/Win32.h"

#include <io.h>

namespace platform {

FolderLock::~FolderLock()
{
    Unlock();
}

FileResult FolderLock::TryLock(const std::string& folder)
{
    return tryLock(folder, false);
}

FileResult FolderLock::TryLockShared(const std::string& folder)
{
    return tryLock(folder, true);
}

FileResult FolderLock::tryLock(const std::string& folder, bool shared)
{
    Unlock();
    auto fail = [](std::errc reason) { return FileResult::Failed(std::make_error_code(reason)); };
    if (!FolderExists(folder))
        return fail(std::errc::no_such_file_or_directory);

    // Made hidden, so that no search takes it for a source; its permissions are
    // inherited from the folder, so whoever may write the folder may take the
    // lock. Opened without delete sharing: the file cannot vanish under a holder.
    win::HandleGuard handle(win::OpenFile(JoinPath(folder, kFolderLockName), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) {
        const FileResult failed = FileResult::FromLastError();
        // A folder at the lock file's name refuses the open as access denied.
        const DWORD attributes = ::GetFileAttributesW(win::WidePath(JoinPath(folder, kFolderLockName)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(std::errc::is_a_directory);
        return failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return FileResult::FromLastError();
    if (!win::IsRegularFile(info.dwFileAttributes) || ::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return fail(std::errc::invalid_argument);

    // The whole range a file can have, also beyond its end. The lock belongs to
    // this handle: a second handle, in this process or another, is refused, and
    // the system releases it when the handle closes or the process ends.
    OVERLAPPED from{};
    const DWORD kind = shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    if (!::LockFileEx(handle.get(), kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING)
            return FileStatus::Busy;
        return FileResult::FromLastError();
    }
    m_fd = win::DescriptorOf(handle.release(), true);
    if (m_fd < 0)
        return fail(std::errc::too_many_files_open);
    return FileResult::Done();
}

void FolderLock::Unlock() noexcept
{
    // Closing the handle releases its lock.
    if (m_fd >= 0) {
        ::_close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
