// FolderLock: an open-file-description write lock on the folder's hidden lock file.
#include "platform/FolderLock.h"

#include "platform/FileOps.h"
#include "platform/Posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// O_NONBLOCK: a fifo planted under the lock file's name must not hang the open.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A new lock file is readable and writable by the classes that may write the
// folder, and by nobody else: a POSIX write lock needs a descriptor open for
// writing, and a reader of the folder must not be able to hold the lock.
void shareLikeTheFolder(int fd, const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return;
    mode_t mode = S_IRUSR | S_IWUSR;
    // Without a set-group-id folder the file would get the creator's own group.
    // A creator outside the folder's group cannot give it the folder's, and keeps
    // the group out: its own group may not write the folder.
    if ((info.st_mode & S_IWGRP) != 0 && ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0)
        mode |= S_IRGRP | S_IWGRP;
    if ((info.st_mode & S_IWOTH) != 0)
        mode |= S_IROTH | S_IWOTH;
    (void)::fchmod(fd, mode);
}

int setLock(int fd, int command, bool shared)
{
    struct flock range {};
    range.l_type = shared ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // the whole file, also beyond its end
    return posix::RetryOnInterrupt([&] { return ::fcntl(fd, command, &range); });
}

}  // namespace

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
    const std::string path = JoinPath(folder, kFolderLockName);

    posix::FdGuard fd(posix::Open(path.c_str(), kOpenFlags));
    if (fd.get() < 0 && errno == ENOENT) {
        fd.reset(posix::Open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
        if (fd.get() >= 0)
            shareLikeTheFolder(fd.get(), folder);
        else if (errno == EEXIST)  // another poller made it meanwhile
            fd.reset(posix::Open(path.c_str(), kOpenFlags));
    }
    if (fd.get() < 0)
        return FileResult::FromLastError();

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return FileResult::FromLastError();
    if (!S_ISREG(info.st_mode))
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));

    // An open-file-description lock conflicts with every other description, also
    // within this process; kernels older than 3.15 know only the per-process kind.
    int rc = setLock(fd.get(), F_OFD_SETLK, shared);
    if (rc != 0 && errno == EINVAL)
        rc = setLock(fd.get(), F_SETLK, shared);
    if (rc != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return FileStatus::Busy;
        return FileResult::FromLastError();
    }
    m_fd = fd.release();
    return FileResult::Done();
}

void FolderLock::Unlock() noexcept
{
    // Closing the only descriptor of the description releases its lock.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
