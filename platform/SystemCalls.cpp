// SystemCalls: the system's own calls behind the table, and the scoped replacement the tests use.
#include "platform/SystemCalls.h"

#include <cstdio>

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Builds the table of system calls and decides which table callers get. The real table is built
// once, on first use, and one file-wide pointer selects between it and a replacement, with null
// standing for the real one. A scope object copies the table in use, points the pointer at its
// copy and puts the former pointer back when it ends, so nested scopes have to end in reverse
// order of their creation.
SystemCalls makeRealCalls()
{
    SystemCalls calls;
    calls.renameat2 = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
        // The C library's wrapper came late (glibc 2.28); the system call is older.
        return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
    };
    calls.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    calls.link = [](const char* existing, const char* name) { return ::link(existing, name); };
    calls.unlink = [](const char* path) { return ::unlink(path); };
    calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    calls.fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
    calls.lstat = [](const char* path, struct stat* info) { return ::lstat(path, info); };
    calls.copy_file_range = [](int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags) {
        return ::copy_file_range(in, inOffset, out, outOffset, count, flags);
    };
    calls.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
    calls.flock = [](int fd, int operation) { return ::flock(fd, operation); };
    calls.fcntlLock = [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); };
    return calls;
}

const SystemCalls* g_calls = nullptr;

}  // namespace

const SystemCalls& RealSystemCalls() noexcept
{
    static const SystemCalls real = makeRealCalls();
    return real;
}

// The pointer is looked up on each call, so a reference kept past the end of a scope would name a
// destroyed table.
const SystemCalls& Calls() noexcept
{
    return g_calls != nullptr ? *g_calls : RealSystemCalls();
}

// The copy is taken while g_calls still names the outer table, so an inner scope inherits the
// members replaced there.
ScopedSystemCalls::ScopedSystemCalls() : m_calls(Calls()), m_previous(g_calls)
{
    g_calls = &m_calls;
}

ScopedSystemCalls::~ScopedSystemCalls()
{
    g_calls = m_previous;
}

}  // namespace platform::posix
