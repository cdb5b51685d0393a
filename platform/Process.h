// Process: the user and process at the other end of a local socket, and a bounded wait for a process to end.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The real user id of this process. On Windows, a number made from the user's
// security identifier, which stands for the user in the same way.
uint32_t CurrentUserId() noexcept;

// Who is at the other end of a connected local (Unix domain) socket, as the kernel
// recorded it when the connection was made (for a listening peer: when it began to
// listen). processId is 0 when the peer's process is not visible from here (another
// process id namespace).
struct SocketPeer {
    int64_t processId = 0;
    uint32_t userId = 0;
};

// The peer of the connected local socket fd; nothing when fd is no such socket.
// On Windows fd is the handle of a named pipe's end, and the peer is the process
// at its other end. Never throws.
std::optional<SocketPeer> PeerOfSocket(int fd) noexcept;

// Waits until the process processId has ended, at most timeoutMs. True when it has
// ended (a process that has exited but is not yet collected by its parent counts as
// ended) or no such process exists; false when it still runs after timeoutMs (also
// when it is stopped). Never throws.
bool WaitForProcessEnd(int64_t processId, int timeoutMs) noexcept;

// This process's id.
int64_t ThisProcessId() noexcept;

// A number that stands for this host among the hosts that share a folder: made
// from the machine's name (and on Linux its machine id), the same for every
// process of the host, so that a process can tell the files that processes of
// its own host left from those of other hosts.
uint32_t ThisHostId() noexcept;

}  // namespace platform
