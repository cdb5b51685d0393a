// Process: SO_PEERCRED for a socket's peer; a pidfd (or, without one, kill(pid, 0)) to wait for a process to end.
#include "platform/Process.h"

#include "platform/Clock.h"
#include "platform/Posix.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// For kernels before 5.3, which have no pidfd: a process that exists answers
// signal 0. An exited child not yet collected still does, so this may wait longer
// for a child of ours; the programs never wait for their own children.
bool pollUntilGone(pid_t pid, int64_t deadline) noexcept
{
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        if (MonotonicMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

uint32_t CurrentUserId() noexcept
{
    return static_cast<uint32_t>(::getuid());
}

std::optional<SocketPeer> PeerOfSocket(int fd) noexcept
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return SocketPeer{credentials.pid, credentials.uid};
}

bool WaitForProcessEnd(int64_t processId, int timeoutMs) noexcept
{
    if (processId <= 0)
        return false;
    const auto pid = static_cast<pid_t>(processId);
    const int64_t deadline = MonotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
    // A pidfd refers to this very process even if its number is used again later,
    // and becomes readable once it has exited.
    posix::FdGuard pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        if (errno == ESRCH)
            return true;
        return pollUntilGone(pid, deadline);
    }
    for (;;) {
        pollfd entry{pidfd.get(), POLLIN, 0};
        const int64_t left = deadline - MonotonicMs();
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

int64_t ThisProcessId() noexcept
{
    return static_cast<int64_t>(::getpid());
}

uint32_t ThisHostId() noexcept
{
    // Containers of one machine share its machine id but have names of their own.
    uint32_t hash = 2166136261u;
    auto add = [&hash](const char* text) {
        for (; *text != '\0'; ++text) {
            hash ^= static_cast<unsigned char>(*text);
            hash *= 16777619u;
        }
    };
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0)
        add(name);
    if (FILE* file = std::fopen("/etc/machine-id", "re")) {
        char id[64] = {};
        if (std::fgets(id, sizeof id, file) != nullptr)
            add(id);
        std::fclose(file);
    }
    return hash;
}

}  // namespace platform
