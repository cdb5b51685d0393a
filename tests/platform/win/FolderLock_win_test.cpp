// Tests of the Windows folder lock: one holder at a time, the hidden lock file, what cannot be locked.
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "tests/platform/win/WinTestUtil.h"
#include "tests/support/FileResultPrint.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using platform::FileStatus;
using platform::FolderLock;
using testsupport::TempDir;
using wintest::widen;

// Two locks are two handles: the second is refused as another process's would be.
TEST(FolderLockWindows, OneHolderAtATime)
{
    TempDir dir;
    FolderLock first;
    FolderLock second;
    EXPECT_EQ(first.TryLock(dir.path()).Status(), FileStatus::Done);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second.TryLock(dir.path()).Status(), FileStatus::Busy);
    EXPECT_FALSE(second.Held());
    first.Unlock();
    EXPECT_EQ(second.TryLock(dir.path()).Status(), FileStatus::Done);
    // The roles are now reversed: a lock that was released can be tried again and is refused like
    // any other. The second lock still holds at the end and is destroyed before the folder object.
    EXPECT_EQ(first.TryLock(dir.path()).Status(), FileStatus::Busy);
}

TEST(FolderLockWindows, TheLockFileIsHiddenFromTheSearchAndCannotBeDeletedWhileHeld)
{
    TempDir dir;
    FolderLock lock;
    ASSERT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Done);
    const std::string lockFile = dir.filePath(platform::kFolderLockName);
    const DWORD attributes = ::GetFileAttributesW(widen(lockFile).c_str());
    // Must come before the test of the hidden bit: the invalid value has all bits set, so a
    // missing file would pass as hidden.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // "*" fits every name, so finding nothing means that the lock file, the only entry here, was
    // left out.
    platform::DirectorySearch search(dir.path(), "*");
    std::string name;
    EXPECT_FALSE(search.Next(name));
    EXPECT_FALSE(platform::DeleteFile(lockFile));
    lock.Unlock();
    EXPECT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Done);  // the file stays and serves again
}

TEST(FolderLockWindows, WhatCannotBeLockedFails)
{
    TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(widen(dir.filePath("taken")).c_str(), nullptr));
    // Puts a folder where the lock file would have to be created.
    ASSERT_TRUE(
        ::CreateDirectoryW(widen(dir.filePath("taken\\" + std::string(platform::kFolderLockName))).c_str(), nullptr));
    const struct {
        const char* name;
        std::string folder;
        FileStatus status;
        std::errc error;
    } cases[] = {
        {"missing folder", dir.filePath("missing"), FileStatus::Absent, std::errc::no_such_file_or_directory},
        {"a file, no folder", dir.writeFile("file", "x"), FileStatus::Absent, std::errc::no_such_file_or_directory},
        {"the lock file's name taken by a folder", dir.filePath("taken"), FileStatus::Failed,
         std::errc::is_a_directory},
    };
    // The status alone does not tell the whole story: a taken name is Failed, not Busy, so a
    // caller does not mistake it for a lock held by someone else, and the error code gives the
    // cause.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new lock for each case, so Held can be false only because this very attempt failed.
        FolderLock lock;
        const platform::FileResult result = lock.TryLock(c.folder);
        EXPECT_EQ(result.Status(), c.status);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(result.Error(), c.error) << result.Reason();
    }
}

}  // namespace
