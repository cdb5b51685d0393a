// Posix: the platform layer's own helpers for POSIX calls (retry on EINTR, descriptor guard, whole reads and writes, times).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::posix {

// Calls f again for as long as it fails (returns a negative value) with EINTR;
// returns its last result, errno as that call left it.
template <class Call>
auto RetryOnInterrupt(Call call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// open(2), retried when a signal interrupts it.
inline int Open(const char* path, int flags, mode_t mode = 0)
{
    return RetryOnInterrupt([&] { return ::open(path, flags, mode); });
}

// Owns a descriptor and closes it on every way out of a scope.
class FdGuard {
public:
    explicit FdGuard(int fd = -1) noexcept : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

    int get() const noexcept { return m_fd; }
    // Closes the descriptor held, if any, and takes fd instead. errno is kept, so
    // that it still tells why a failed open that gave fd failed.
    void reset(int fd) noexcept
    {
        const int error = errno;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        errno = error;
    }
    // Gives the descriptor up to the caller, who closes it from now on.
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports the result: some file systems report write errors
    // only here. After EINTR the descriptor is gone all the same on Linux.
    bool close() noexcept
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int m_fd;
};

// Reads count bytes at offset, retrying short reads and interruptions. Returns the
// count read: fewer at the end of the file or on an error (errno tells which).
inline int64_t ReadAllAt(int fd, void* buffer, int64_t count, int64_t offset) noexcept
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::pread(fd, out + done, static_cast<size_t>(count - done), offset + done); });
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Writes count bytes at offset, retrying short writes and interruptions. Returns
// the count written; fewer on an error, errno set (ENOSPC when the device took nothing).
inline int64_t WriteAllAt(int fd, const void* buffer, int64_t count, int64_t offset) noexcept
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::pwrite(fd, in + done, static_cast<size_t>(count - done), offset + done); });
        if (n < 0)
            break;
        if (n == 0) {
            errno = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

// A time as milliseconds and as nanoseconds of its clock's epoch.
inline int64_t MsOf(const timespec& t) noexcept
{
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
inline int64_t NsOf(const timespec& t) noexcept
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace platform::posix
