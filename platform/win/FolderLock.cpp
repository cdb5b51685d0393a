// FolderLock: LockFileEx over the whole of the folder's hidden lock file.
#include "platform/FolderLock.h"

#include "platform/FileOps.h"
#include "platform/win/Win32.h"

#include <cerrno>

#include <io.h>

namespace platform {

FolderLock::~FolderLock()
{
    Unlock();
}

LockResult FolderLock::TryLock(const std::string& folder)
{
    Unlock();
    m_error = 0;
    auto fail = [&](int error) {
        m_error = error;
        return LockResult::Failed;
    };
    if (!FolderExists(folder))
        return fail(ENOENT);

    // Made hidden, so that no search takes it for a source; its permissions are
    // inherited from the folder, so whoever may write the folder may take the
    // lock. Opened without delete sharing: the file cannot vanish under a holder.
    win::HandleGuard handle(win::OpenFile(JoinPath(folder, kFolderLockName), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) {
        const int error = win::SetErrnoFromLastError();
        // A folder at the lock file's name refuses the open as access denied.
        const DWORD attributes = ::GetFileAttributesW(win::WidePath(JoinPath(folder, kFolderLockName)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(EISDIR);
        return fail(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return fail(win::SetErrnoFromLastError());
    if (!win::IsRegularFile(info.dwFileAttributes) || ::GetFileType(handle.get()) != FILE_TYPE_DISK)
        return fail(EINVAL);

    // The whole range a file can have, also beyond its end. The lock belongs to
    // this handle: a second handle, in this process or another, is refused, and
    // the system releases it when the handle closes or the process ends.
    OVERLAPPED from{};
    if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &from)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING)
            return LockResult::Busy;
        return fail(win::SetErrnoFromLastError());
    }
    m_fd = win::DescriptorOf(handle.release(), true);
    if (m_fd < 0)
        return fail(EMFILE);
    return LockResult::Locked;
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
