// Tests of SingleInstance in one process: the lock refuses a second guard, which knocks on the first; release; no folder.
#include "app/tray/SingleInstance.h"

#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::TempDir;

TEST(SingleInstance, ASecondGuardIsRefusedAndReachesTheFirst)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    SingleInstance first(QStringLiteral("vardale"), folder);
    ASSERT_EQ(first.tryLock(), SingleInstance::Result::First);
    EXPECT_TRUE(QFileInfo::exists(first.lockPath()));
    EXPECT_TRUE(QFileInfo::exists(first.socketPath()));
    EXPECT_EQ(QFileInfo(first.lockPath()).fileName(), "vardale.lock");
    QSignalSpy knocks(&first, &SingleInstance::knocked);

    SingleInstance second(QStringLiteral("vardale"), folder);
    EXPECT_EQ(second.tryLock(), SingleInstance::Result::Running);
    ASSERT_TRUE(knocks.wait(5000));
    EXPECT_EQ(knocks.count(), 1);

    // Another program's name is another lock.
    SingleInstance other(QStringLiteral("vardale-other"), folder);
    EXPECT_EQ(other.tryLock(), SingleInstance::Result::First);
}

TEST(SingleInstance, TheLockIsFreeOnceTheFirstEnds)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    auto first = std::make_unique<SingleInstance>(QStringLiteral("vardale"), folder);
    ASSERT_EQ(first->tryLock(), SingleInstance::Result::First);
    const QString lock = first->lockPath();
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(lock));

    SingleInstance next(QStringLiteral("vardale"), folder);
    EXPECT_EQ(next.tryLock(), SingleInstance::Result::First);
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockIsReportedAsSuch)
{
    TempDir dir;
    SingleInstance guard(QStringLiteral("vardale"), QString::fromStdString(dir.filePath("missing")));
    EXPECT_EQ(guard.tryLock(), SingleInstance::Result::Unavailable);
}

}  // namespace
