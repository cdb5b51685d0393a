// StopSignalPipe: the self-pipe that carries an ending signal from its handler to the event loop.
#include "platform/StopSignalPipe.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

int g_pair[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_former[std::size(kSignals)];

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; a full pair means a stop is already pending.
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignalPipe::StopSignalPipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0) {
        g_pair[0] = g_pair[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_former[i]);
}

StopSignalPipe::~StopSignalPipe()
{
    if (g_pair[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_former[i], nullptr);
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}

int StopSignalPipe::ReadEnd() const
{
    return g_pair[0];
}

void StopSignalPipe::Drain()
{
    char bytes[16];
    while (g_pair[0] >= 0 && ::read(g_pair[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace platform
