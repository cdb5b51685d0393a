// Tests of the process helpers: a socket's peer, also of another user; the bounded wait for a process to end.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::CurrentUserId;
using platform::PeerOfSocket;
using platform::WaitForProcessEnd;

TEST(Process, PeerOfSocketTellsTheUserAndProcessAtTheOtherEnd)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto peer = PeerOfSocket(pair[0]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->userId, CurrentUserId());
    EXPECT_EQ(peer->processId, ::getpid());
    ::close(pair[0]);
    ::close(pair[1]);

    EXPECT_FALSE(PeerOfSocket(-1).has_value());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(PeerOfSocket(pipeEnds[0]).has_value());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// Run as root only: a child that becomes another user and connects.
TEST(Process, PeerOfSocketTellsAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // SO_PEERCRED is fixed when a connection is made: the other user connects.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char name[] = "\0vardale-process-test";
    std::memcpy(address.sun_path, name, sizeof name - 1);
    const socklen_t size = offsetof(sockaddr_un, sun_path) + sizeof name - 1;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0)
            ::_exit(3);
        char byte;
        (void)::read(s, &byte, 1);
        ::_exit(0);
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    const auto peer = PeerOfSocket(accepted);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->userId, 65534u);
    EXPECT_EQ(peer->processId, child);
    ::close(accepted);
    ::close(listener);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Process, WaitForProcessEndWaitsForTheEndOrGivesUpAtTheBound)
{
    // A child that ends after a moment: ended, though not yet collected.
    const pid_t quick = ::fork();
    ASSERT_GE(quick, 0);
    if (quick == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(0);
    }
    EXPECT_TRUE(WaitForProcessEnd(quick, 10000));
    ::waitpid(quick, nullptr, 0);
    // Collected: no such process any more.
    EXPECT_TRUE(WaitForProcessEnd(quick, 0));

    // A stopped child does not end.
    const pid_t stopped = ::fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    EXPECT_FALSE(WaitForProcessEnd(stopped, 200));
    ::kill(stopped, SIGKILL);
    EXPECT_TRUE(WaitForProcessEnd(stopped, 10000));
    ::waitpid(stopped, nullptr, 0);

    EXPECT_FALSE(WaitForProcessEnd(0, 0));
}

}  // namespace
