// Tests of the folder lock: exclusive within and across processes and users, released by a killed holder.
#include "platform/FolderLock.h"
#include "tests/support/FileResultPrint.h"
#include "tests/support/ForeignLock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::FileStatus;
using platform::FolderLock;
using testsupport::TempDir;

std::string lockPath(const std::string& folder)
{
    return folder + "/" + platform::kFolderLockName;
}

// A child process that tries the folder's lock (as another user when uid is
// given) and keeps what it got until it is released or killed.
class LockingChild {
public:
    explicit LockingChild(const std::string& folder, uid_t uid = 0, gid_t gid = 0)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Nothing of the test's own open files, the test's lock among them,
            // stays open in the child.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1] && fd != release[0])
                    ::close(fd);
            }
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(3);
            FolderLock lock;
            const char answer = static_cast<char>('0' + static_cast<int>(lock.TryLock(folder).Status()));
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 0;
        if (::read(ready[0], &answer, 1) == 1)
            m_result = static_cast<FileStatus>(answer - '0');
        ::close(ready[0]);
    }
    ~LockingChild() { end(false); }

    FileStatus Result() const { return m_result; }
    // Ends the child: by its release pipe, or killed outright.
    void end(bool kill)
    {
        if (m_pid <= 0)
            return;
        if (kill)
            ::kill(m_pid, SIGKILL);
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    FileStatus m_result = FileStatus::Failed;
};

TEST(FolderLock, OneHolderAtATimeWithinAProcess)
{
    TempDir dir;
    FolderLock first;
    FolderLock second;
    ASSERT_EQ(first.TryLock(dir.path()).Status(), FileStatus::Done);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second.TryLock(dir.path()).Status(), FileStatus::Busy);
    EXPECT_FALSE(second.Held());
    first.Unlock();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(second.TryLock(dir.path()).Status(), FileStatus::Done);
    // The lock file stays, empty, for every later job.
    struct stat info {};
    ASSERT_EQ(::lstat(lockPath(dir.path()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
}

TEST(FolderLock, OneHolderAtATimeAcrossProcessesAndAKilledHolderLetsGo)
{
    TempDir dir;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "holder killed" : "holder ends");
        LockingChild child(dir.path());
        ASSERT_EQ(child.Result(), FileStatus::Done);
        FolderLock lock;
        EXPECT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Busy);
        child.end(kill);
        EXPECT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Done);
    }
    FolderLock mine;
    ASSERT_EQ(mine.TryLock(dir.path()).Status(), FileStatus::Done);
    LockingChild child(dir.path());
    EXPECT_EQ(child.Result(), FileStatus::Busy);
}

// Another program that takes a classic POSIX write lock on the file (as a file
// server does for its clients' locks) excludes the job as well.
TEST(FolderLock, ARecordLockOfAnotherProgramExcludesToo)
{
    TempDir dir;
    {
        FolderLock made;
        ASSERT_EQ(made.TryLock(dir.path()).Status(), FileStatus::Done);
    }
    testsupport::ForeignLock holder(lockPath(dir.path()), testsupport::LockKind::PosixWrite);
    FolderLock lock;
    EXPECT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Busy);
    holder.stop();
    EXPECT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Done);
}

TEST(FolderLock, WhatCannotBeLockedFailsWithoutFollowingOrHanging)
{
    const struct {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::string folder;  // under the temporary folder; empty: the folder itself
        FileStatus status;
        std::errc error;
    } cases[] = {
        {"missing folder", [](const TempDir&) {}, "missing", FileStatus::Absent, std::errc::no_such_file_or_directory},
        {"symbolic link",
         [](const TempDir& d) {
             d.writeFile("victim", "precious");
             ASSERT_EQ(::symlink(d.filePath("victim").c_str(), lockPath(d.path()).c_str()), 0);
         },
         "", FileStatus::Failed, std::errc::too_many_symbolic_link_levels},
        {"fifo", [](const TempDir& d) { ASSERT_EQ(::mkfifo(lockPath(d.path()).c_str(), 0666), 0); }, "",
         FileStatus::Failed, std::errc::invalid_argument},
        {"folder", [](const TempDir& d) { ASSERT_EQ(::mkdir(lockPath(d.path()).c_str(), 0755), 0); }, "",
         FileStatus::Failed, std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const std::string folder = c.folder.empty() ? dir.path() : dir.filePath(c.folder);
        FolderLock lock;
        const platform::FileResult result = lock.TryLock(folder);
        EXPECT_EQ(result.Status(), c.status);
        EXPECT_EQ(result.Error(), c.error) << result.Reason();
        EXPECT_FALSE(lock.Held());
        if (std::string(c.name) == "symbolic link") {
            EXPECT_EQ(dir.readFile("victim"), "precious");
        }
    }
}

// Whoever may write the folder may open the lock file for writing (a POSIX write
// lock needs that), whatever the creator's umask; nobody else may open it at all.
TEST(FolderLock, TheLockFileIsSharedLikeTheFolder)
{
    const struct {
        mode_t folder;
        mode_t file;
    } cases[] = {{0700, 0600}, {0755, 0600}, {0775, 0660}, {0770, 0660}, {0777, 0666}, {01777, 0666}, {0757, 0606}};
    const mode_t oldMask = ::umask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE("folder " + std::to_string(c.folder));
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folder), 0);
        FolderLock lock;
        ASSERT_EQ(lock.TryLock(dir.path()).Status(), FileStatus::Done);
        struct stat info {};
        ASSERT_EQ(::stat(lockPath(dir.path()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.file);
    }
    ::umask(oldMask);
}

// Two users on one folder: each excludes the other where both may write it, and
// one who may not write it can neither take the lock nor keep it from the others.
TEST(FolderLock, OtherUsersWhoMayWriteTheFolderAreExcluded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 65534;  // nobody
    constexpr gid_t kOtherGroup = 65534;
    TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const struct {
        const char* name;
        mode_t folder;
        bool otherFirst;  // the other user creates the lock file and holds it
        FileStatus otherGets;
        FileStatus rootGets;
    } cases[] = {
        {"shared folder, root holds", 01777, false, FileStatus::Busy, FileStatus::Done},
        {"shared folder, other user holds", 01777, true, FileStatus::Done, FileStatus::Busy},
        {"folder the other user may only read", 0755, false, FileStatus::Denied, FileStatus::Done},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root.filePath("out" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        FolderLock mine;
        if (c.otherFirst) {
            LockingChild other(folder, kOther, kOtherGroup);
            EXPECT_EQ(other.Result(), c.otherGets);
            EXPECT_EQ(mine.TryLock(folder).Status(), c.rootGets);
        } else {
            EXPECT_EQ(mine.TryLock(folder).Status(), c.rootGets);
            LockingChild other(folder, kOther, kOtherGroup);
            EXPECT_EQ(other.Result(), c.otherGets);
            mine.Unlock();
            // The reader of the folder keeps nothing from the writers either.
            EXPECT_EQ(mine.TryLock(folder).Status(), FileStatus::Done);
        }
    }
}

}  // namespace

// A creator who cannot give the lock file the group of a group-writable folder
// (no set-group-id bit, not a member) leaves the file's group without access: its
// own group may not write the folder, so must not hold the lock either.
TEST(FolderLock, ACreatorOutsideTheFoldersGroupGivesItsOwnGroupNoAccess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 65534;  // nobody
    constexpr gid_t kOtherGroup = 65534;
    TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string folder = root.filePath("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kOther, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    {
        LockingChild other(folder, kOther, kOtherGroup);
        ASSERT_EQ(other.Result(), FileStatus::Done);
    }
    struct stat info {};
    ASSERT_EQ(::stat(lockPath(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, kOtherGroup);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}
