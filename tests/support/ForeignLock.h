// ForeignLock: a forked child process that holds a lock on a file until the object goes.
#pragma once

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Kinds of lock that another process can hold on a file.
enum class LockKind { FlockExclusive, FlockShared, PosixWrite, PosixRead };

// Forks a child that opens path, takes the lock and keeps it until destruction.
// The child closes every descriptor it inherited, so that it holds nothing of
// the test's own open files. Throws std::runtime_error when the child cannot
// take the lock.
class ForeignLock {
public:
    ForeignLock(const std::string& path, LockKind kind)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        m_child = ::fork();
        if (m_child < 0)
            throw std::runtime_error("fork");
        if (m_child == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1] && fd != release[0])
                    ::close(fd);
            }
            const bool writes = kind == LockKind::PosixWrite;
            const int fd = ::open(path.c_str(), writes ? O_RDWR : O_RDONLY);
            bool locked = fd >= 0;
            if (locked) {
                struct flock range {};
                range.l_whence = SEEK_SET;
                switch (kind) {
                case LockKind::FlockExclusive:
                    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                    break;
                case LockKind::FlockShared:
                    locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
                    break;
                case LockKind::PosixWrite:
                    range.l_type = F_WRLCK;
                    locked = ::fcntl(fd, F_SETLK, &range) == 0;
                    break;
                case LockKind::PosixRead:
                    range.l_type = F_RDLCK;
                    locked = ::fcntl(fd, F_SETLK, &range) == 0;
                    break;
                }
            }
            const char answer = locked ? 'L' : 'E';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 0;
        const bool got = ::read(ready[0], &answer, 1) == 1;
        ::close(ready[0]);
        if (!got || answer != 'L') {
            stop();
            throw std::runtime_error("the child process could not lock " + path);
        }
    }

    ~ForeignLock() { stop(); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    // Releases the lock: the child ends and is reaped.
    void stop()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_child > 0) {
            int status = 0;
            ::waitpid(m_child, &status, 0);
            m_child = -1;
        }
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
};

}  // namespace testsupport
