// SystemCalls: the POSIX calls of the file operations that a file system may refuse, in one table that a test can replace.
#pragma once

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::posix {

// The calls the file operations make where a file system may answer "not
// supported" and a fallback takes over, or where a share refuses what a local
// disk allows. Each member has the signature of the call it stands for and
// behaves like it: the result, and errno on a failure. None retries on EINTR.
struct SystemCalls {
    std::function<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)> renameat2;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* existing, const char* name)> link;
    std::function<int(const char* path)> unlink;
    std::function<int(const char* path, int flags, mode_t mode)> open;
    std::function<int(int fd, struct stat* info)> fstat;
    std::function<int(const char* path, struct stat* info)> lstat;
    std::function<ssize_t(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags)>
        copy_file_range;
    std::function<off_t(int fd, off_t offset, int whence)> lseek;
    std::function<int(int fd, int operation)> flock;
    // fcntl with a lock description: F_OFD_GETLK and F_GETLK.
    std::function<int(int fd, int command, struct flock* lock)> fcntlLock;
};

// The system's own calls.
const SystemCalls& RealSystemCalls() noexcept;

// The table the file operations call through now: the system's own unless a
// ScopedSystemCalls replaces it.
const SystemCalls& Calls() noexcept;

// Replaces the table for the life of the object with a copy of the one in use,
// in which single members may then be replaced:
//
//     ScopedSystemCalls calls;
//     calls->link = FailingWith(EPERM);
//
// Scopes nest; each restores the table it found. For tests only, and not while
// another thread makes file operations.
class ScopedSystemCalls {
public:
    ScopedSystemCalls();
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

    SystemCalls* operator->() noexcept { return &m_calls; }
    SystemCalls& operator*() noexcept { return m_calls; }

private:
    SystemCalls m_calls;
    const SystemCalls* m_previous;
};

// A replacement for any member of the table: fails every time with error.
inline auto FailingWith(int error)
{
    return [error](auto&&...) {
        errno = error;
        return -1;
    };
}

}  // namespace platform::posix
