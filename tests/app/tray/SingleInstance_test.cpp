// Tests of SingleInstance in one process: the name free again, knocks, quit requests, strangers ignored.
#include "app/tray/SingleInstance.h"

#include "app/tray/InstanceName.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::TempDir;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

TEST(SingleInstance, TheNameIsFreeOnceTheFirstEnds)
{
    TempDir dir;
    const QString settings = qs(dir.filePath("Vardale.conf"));
    auto first = std::make_unique<SingleInstance>(QStringLiteral("vardale"), settings);
    ASSERT_EQ(first->tryLock(), SingleInstance::Result::First);
    first.reset();

    SingleInstance next(QStringLiteral("vardale"), settings);
    EXPECT_EQ(next.tryLock(), SingleInstance::Result::First);
}

// Anyone may take an abstract name first (on Windows, another user's mutex). A name held by another user's process is
// told as a problem: no knock, no quit request reaches that process.
TEST(SingleInstance, ANameHeldByAnotherUserIsToldAndLeftAlone)
{
    TempDir dir;
    const QString settings = qs(dir.filePath("Vardale.conf"));
    SingleInstance holder(QStringLiteral("vardale"), settings);
    ASSERT_EQ(holder.tryLock(), SingleInstance::Result::First);
    QSignalSpy quits(&holder, &SingleInstance::quitRequested);
    QSignalSpy knocks(&holder, &SingleInstance::knocked);

    // The same name, as seen by another user.
    SingleInstance guard(QStringLiteral("vardale"), settings);
    guard.acceptOnlyUser(platform::CurrentUserId() + 1);
    EXPECT_EQ(guard.tryLock(), SingleInstance::Result::Unavailable);
    EXPECT_EQ(guard.problem(), instance::Describe(guard.serverName()) + " is held by another user's process");
    EXPECT_EQ(guard.requestQuit(1000), SingleInstance::QuitResult::NotRunning);
    QTest::qWait(100);
    EXPECT_EQ(knocks.count(), 0);
    EXPECT_EQ(quits.count(), 0);
}

TEST(SingleInstance, AQuitRequestIsTakenFromTheSameUserOnly)
{
    TempDir dir;
    const QString settings = qs(dir.filePath("Vardale.conf"));
    SingleInstance instance(QStringLiteral("vardale"), settings);
    ASSERT_EQ(instance.tryLock(), SingleInstance::Result::First);
    QSignalSpy quits(&instance, &SingleInstance::quitRequested);
    QSignalSpy knocks(&instance, &SingleInstance::knocked);

    // Nobody listens for another settings file.
    SingleInstance elsewhere(QStringLiteral("vardale"), qs(dir.filePath("other.conf")));
    EXPECT_EQ(elsewhere.requestQuit(1000), SingleInstance::QuitResult::NotRunning);

    // Anyone may connect to an abstract name; a stranger's connection is dropped unread.
    for (const bool sameUser : {false, true}) {
        SCOPED_TRACE(sameUser ? "the same user" : "another user");
        instance.acceptOnlyUser(sameUser ? platform::CurrentUserId() : platform::CurrentUserId() + 1);
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(instance.serverName());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("activate\nquit\n");
        socket.flush();
        if (sameUser) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return quits.count() == 1 && knocks.count() == 1; }, 5000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000));
            EXPECT_EQ(socket.readLine(), "closing\n");
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
            QTest::qWait(100);
            EXPECT_EQ(quits.count(), 0);
            EXPECT_EQ(knocks.count(), 0);
        }
    }

    // This process never ends: the request is made, and the wait gives up at its bound.
    SingleInstance asker(QStringLiteral("vardale"), settings);
    EXPECT_EQ(asker.requestQuit(200), SingleInstance::QuitResult::StillRunning);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits.count() == 2; }, 5000));
}

}  // namespace
