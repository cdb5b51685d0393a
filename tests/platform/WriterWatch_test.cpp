// Tests of the watch of a folder's writers: from a file's first write to its writer's close and settle.
#include "platform/WriterWatch.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

constexpr int64_t kSettleMs = 300;

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A writer's whole life seen step by step: written and paused with the file
// open, closed, settled; renamed while open; a file only read, or made before the
// watch began, is nothing to it.
TEST(WriterWatch, AFileIsBeingWrittenFromItsFirstWriteToItsCloseAndSettle)
{
    TempDir dir;
    dir.writeFile("before.FAX", "written before the watch");
    platform::WriterWatch watch;
    ASSERT_TRUE(watch.Follow(dir.path()));
    EXPECT_FALSE(watch.BeingWritten("before.FAX", kSettleMs));

    const int fd = ::open(dir.filePath("fax.FAX").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(watch.BeingWritten("fax.FAX", kSettleMs)) << "made, nothing written yet";
    ASSERT_EQ(::write(fd, "page 1", 6), 6);
    EXPECT_TRUE(watch.BeingWritten("fax.FAX", kSettleMs));
    pause(2 * kSettleMs);
    EXPECT_TRUE(watch.BeingWritten("fax.FAX", kSettleMs)) << "a pause with the file open";
    // Renamed by its writer while still open: still the same writer's file.
    ASSERT_EQ(::rename(dir.filePath("fax.FAX").c_str(), dir.filePath("renamed.FAX").c_str()), 0);
    EXPECT_FALSE(watch.BeingWritten("fax.FAX", kSettleMs));
    EXPECT_TRUE(watch.BeingWritten("renamed.FAX", kSettleMs));
    ASSERT_EQ(::write(fd, "page 2", 6), 6);
    ::close(fd);
    EXPECT_TRUE(watch.BeingWritten("renamed.FAX", kSettleMs)) << "closed just now";
    pause(2 * kSettleMs);
    EXPECT_FALSE(watch.BeingWritten("renamed.FAX", kSettleMs)) << "closed and settled";

    // Read by anybody (the poller's own copy): no writer.
    const int reader = ::open(dir.filePath("before.FAX").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 1);
    ::close(reader);
    EXPECT_FALSE(watch.BeingWritten("before.FAX", kSettleMs));
}

// Another folder forgets the first one's writers; a folder that goes and comes
// back is watched again at the next Follow; a missing folder cannot be watched.
TEST(WriterWatch, FollowsOneFolderAtATime)
{
    TempDir first, second;
    platform::WriterWatch watch;
    ASSERT_TRUE(watch.Follow(first.path()));
    const int fd = ::open(first.filePath("a.FAX").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_TRUE(watch.BeingWritten("a.FAX", kSettleMs));
    ASSERT_TRUE(watch.Follow(second.path()));
    EXPECT_FALSE(watch.BeingWritten("a.FAX", kSettleMs));
    ::close(fd);

    const std::string gone = second.filePath("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_TRUE(watch.Follow(gone));
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    EXPECT_FALSE(watch.BeingWritten("b.FAX", kSettleMs));
    EXPECT_FALSE(watch.Follow(gone));
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_TRUE(watch.Follow(gone));
    const int again = ::open((gone + "/b.FAX").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::write(again, "x", 1), 1);
    EXPECT_TRUE(watch.BeingWritten("b.FAX", kSettleMs));
    ::close(again);
}

}  // namespace
