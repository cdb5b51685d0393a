// StopSignals: the self-pipe that carries an ending signal from its handler to the event loop.
#include "app/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns SIGTERM, SIGINT and SIGHUP into the Qt signal received(). The handler writes a byte to
// g_pair[1]; the notifier on g_pair[0] then runs onReadable in the event loop, where ordinary code
// is allowed. The pair and former actions are file-wide, so one StopSignals may exist at a time.
int g_pair[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_former[std::size(kSignals)];

extern "C" void onStopSignal(int)
{
    // The write may change errno under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; a full pair means a stop is already pending.
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    // Handlers go in last, once the pair they write to exists.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_former[i]);
}

StopSignals::~StopSignals()
{
    if (m_notifier == nullptr)
        return;
    // Former actions return before the descriptors close, so no later signal writes to a closed
    // one.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_former[i], nullptr);
    delete m_notifier;
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}

void StopSignals::onReadable()
{
    char bytes[16];
    // Empties the non-blocking socket, so several pending signals can end in one received().
    while (::read(g_pair[0], bytes, sizeof bytes) > 0) {
    }
    emit received();
}
