// Tests of the file operations: guarded copy, non-replacing rename, delete, sync, wildcard search.
#include "platform/FileOps.h"
#include "tests/platform/FileOpsCases.h"
#include "tests/support/ForeignLock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::CopyResult;
using platform::FileStatus;
using testsupport::ForeignLock;
using testsupport::LockKind;
using testsupport::TempDir;

const auto resultName = fileopscases::CopyResultName;

// Sets a file's modification time to now + offsetSeconds.
void setAge(const std::string& path, int offsetSeconds)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += offsetSeconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::string linkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

TEST(JoinPath, UsesTheFolderAsGiven)
{
    EXPECT_EQ(platform::JoinPath("/in", "fax1.FAX"), "/in/fax1.FAX");
    EXPECT_EQ(platform::JoinPath("/in/", "fax1.FAX"), "/in//fax1.FAX");
}

// One case's folder: the source "src.FAX" and the target "a.hot" in a fresh temporary folder.
using Scene = fileopscases::CopyScene;

// Every outcome of the copy, with what it leaves at the target: the copied
// content, the untouched old target, or nothing at all.
TEST(CopyFileNoReplace, ResultsAndWhatTheyLeave)
{
    for (const auto& c : fileopscases::CopyCases())
        fileopscases::CheckCopy(c);
    // Links and fifos: never followed or read.
    const fileopscases::CopyCase links[] = {
        {"target a link to a file",
         [](Scene& s) {
             s.dir.writeFile("src.FAX", "source bytes");
             s.dir.writeFile("elsewhere", fileopscases::kOldTarget);
             ASSERT_EQ(::symlink(s.dir.filePath("elsewhere").c_str(), s.target.c_str()), 0);
         },
         0, CopyResult::TargetExists, fileopscases::kOldTarget},
        {"source a link to a file",
         [](Scene& s) {
             s.dir.writeFile("real", "x");
             ASSERT_EQ(::symlink(s.dir.filePath("real").c_str(), s.source.c_str()), 0);
         },
         0, CopyResult::SourceMissing, std::nullopt},
        {"source a fifo", [](Scene& s) { ASSERT_EQ(::mkfifo(s.source.c_str(), 0600), 0); }, 0,
         CopyResult::SourceMissing, std::nullopt},
    };
    for (const auto& c : links)
        fileopscases::CheckCopy(c);
}

TEST(CopyFileNoReplace, DanglingLinkAtTheTargetIsTaken)
{
    Scene s;
    s.dir.writeFile("src.FAX", "source bytes");
    const std::string pointee = s.dir.filePath("pointee");
    ASSERT_EQ(::symlink(pointee.c_str(), s.target.c_str()), 0);
    EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target), CopyResult::TargetExists);
    EXPECT_EQ(linkTarget(s.target), pointee);
    EXPECT_FALSE(s.dir.exists("pointee"));
}

TEST(CopyFileNoReplace, CopiesLargeFilesWhole)
{
    Scene s;
    std::string content(3 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    s.dir.writeFile("src.FAX", content);
    setAge(s.source, -60);
    EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target, 2000), CopyResult::Copied);
    EXPECT_TRUE(s.dir.readFile("a.hot") == content);
}

// A writer that holds a lock keeps the source busy, whatever its age; a reader's
// lock does not. Without a settle time no lock is looked at.
TEST(CopyFileNoReplace, LocksOfAnotherProcess)
{
    const struct {
        LockKind kind;
        int64_t minAgeMs;
        CopyResult expected;
    } cases[] = {
        {LockKind::FlockExclusive, 2000, CopyResult::SourceLocked},
        {LockKind::PosixWrite, 2000, CopyResult::SourceLocked},
        {LockKind::FlockShared, 2000, CopyResult::Copied},
        {LockKind::PosixRead, 2000, CopyResult::Copied},
        {LockKind::FlockExclusive, 0, CopyResult::Copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " guard " << c.minAgeMs);
        Scene s;
        s.dir.writeFile("src.FAX", "locked bytes");
        setAge(s.source, -60);
        ForeignLock lock(s.source, c.kind);
        EXPECT_STREQ(resultName(platform::CopyFileNoReplace(s.source, s.target, c.minAgeMs)), resultName(c.expected));
        EXPECT_EQ(s.dir.exists("a.hot"), c.expected == CopyResult::Copied);
        lock.stop();
        if (c.expected == CopyResult::SourceLocked) {
            EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target, c.minAgeMs), CopyResult::Copied);
        }
    }
}

// A writer that holds the source open waits for a later poll even without a lock
// and while the file is older than the settle time (a fax receiver between two
// pages); a reader does not, and without a settle time nothing is looked at.
TEST(CopyFileNoReplace, ASourceHeldOpenForWritingWaits)
{
    const struct {
        const char* name;
        int openFlags;
        int64_t minAgeMs;
        CopyResult expected;
    } cases[] = {
        {"writer", O_WRONLY, 2000, CopyResult::SourceBeingWritten},
        {"reader and writer", O_RDWR, 2000, CopyResult::SourceBeingWritten},
        {"reader", O_RDONLY, 2000, CopyResult::Copied},
        {"writer, no guard asked", O_WRONLY, 0, CopyResult::Copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.dir.writeFile("src.FAX", "page one");
        setAge(s.source, -60);
        const int fd = ::open(s.source.c_str(), c.openFlags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(resultName(platform::CopyFileNoReplace(s.source, s.target, c.minAgeMs)), resultName(c.expected));
        EXPECT_EQ(s.dir.exists("a.hot"), c.expected == CopyResult::Copied);
        ::close(fd);
        if (c.expected != CopyResult::Copied) {
            EXPECT_EQ(platform::CopyFileNoReplace(s.source, s.target, c.minAgeMs), CopyResult::Copied);
        }
    }
}

// Bytes a file takes on disk.
int64_t allocatedBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// A sparse source of 2 GiB that takes a few kilobytes gives a copy that takes as
// little, with the same bytes where the data is and zeros in the holes.
TEST(CopyFileNoReplace, KeepsTheHolesOfASparseSource)
{
    Scene s;
    constexpr int64_t kSize = int64_t{2} << 30;
    const std::string head = "II*\0 head", middle = "page data in the middle", tail = "tail";
    {
        const int fd = ::open(s.source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), kSize / 2), static_cast<ssize_t>(middle.size()));
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - 4), 4);
        ::close(fd);
    }
    setAge(s.source, -60);
    if (allocatedBytes(s.source) > (int64_t{1} << 20))
        GTEST_SKIP() << "the file system here keeps no holes";
    ASSERT_EQ(platform::CopyFileNoReplace(s.source, s.target, 2000), CopyResult::Copied);
    struct stat st {};
    ASSERT_EQ(::stat(s.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LE(allocatedBytes(s.target), int64_t{1} << 20);
    const int fd = ::open(s.target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto at = [fd](int64_t offset, size_t size) {
        std::string bytes(size, '?');
        return ::pread(fd, bytes.data(), size, offset) == static_cast<ssize_t>(size) ? bytes : std::string();
    };
    EXPECT_EQ(at(0, head.size()), head);
    EXPECT_EQ(at(kSize / 2, middle.size()), middle);
    EXPECT_EQ(at(kSize - 4, 4), tail);
    EXPECT_EQ(at(kSize / 4, 8), std::string(8, '\0'));
    ::close(fd);
}

// A destination of 1 MiB (a tmpfs of that size): a source that takes more waits
// and leaves nothing behind; a larger but sparse one that takes less is copied.
TEST(CopyFileNoReplace, ASourceLargerThanTheFreeSpaceWaits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    Scene s;
    const std::string small = s.dir.filePath("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    if (std::system(("mount -t tmpfs -o size=1m vardale-test '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const struct {
        const char* name;
        int64_t size;
        bool dense;
        CopyResult expected;
    } cases[] = {
        {"2 MiB of data", int64_t{2} << 20, true, CopyResult::NoSpace},
        {"64 MiB, sparse", int64_t{64} << 20, false, CopyResult::Copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(s.source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (c.dense) {
            const std::string data(static_cast<size_t>(c.size), 'x');
            ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        } else {
            ASSERT_EQ(::pwrite(fd, "data", 4, c.size - 4), 4);
        }
        ::close(fd);
        setAge(s.source, -60);
        const std::string target = small + "/a.hot";
        EXPECT_STREQ(resultName(platform::CopyFileNoReplace(s.source, target, 2000)), resultName(c.expected));
        EXPECT_EQ(::access(target.c_str(), F_OK) == 0, c.expected == CopyResult::Copied);
        ::unlink(target.c_str());
    }
    EXPECT_EQ(std::system(("umount '" + small + "'").c_str()), 0);
}

TEST(RenameNoReplace, NeverReplacesATarget)
{
    for (const auto& c : fileopscases::kRenameCases) {
        TempDir dir;
        fileopscases::CheckRename(c, dir);
    }
    // A dangling symbolic link takes the name as much as a file.
    TempDir dir;
    dir.writeFile("b.hot", "new output");
    ASSERT_EQ(::symlink("nowhere", dir.filePath("fax1.tif").c_str()), 0);
    EXPECT_EQ(platform::RenameNoReplace(dir.filePath("b.hot"), dir.filePath("fax1.tif")).Status(), FileStatus::Taken);
    EXPECT_EQ(dir.readFile("b.hot"), "new output");
    EXPECT_EQ(linkTarget(dir.filePath("fax1.tif")), "nowhere");
}

TEST(DeleteFile, RemovesFilesAndLinksButNoFolders)
{
    for (const auto& c : fileopscases::kDeleteCases)
        fileopscases::CheckDelete(c);
    // A symbolic link goes itself; what it points to stays.
    TempDir dir;
    dir.writeFile("pointee", "kept");
    ASSERT_EQ(::symlink(dir.filePath("pointee").c_str(), dir.filePath("link").c_str()), 0);
    EXPECT_TRUE(platform::DeleteFile(dir.filePath("link")));
    EXPECT_FALSE(dir.exists("link"));
    EXPECT_EQ(dir.readFile("pointee"), "kept");
}

TEST(FileStampOf, TellsOneVersionOfAFileFromAnother)
{
    TempDir dir;
    dir.writeFile("file", "first");
    setAge(dir.filePath("file"), -60);
    ASSERT_EQ(::symlink(dir.filePath("file").c_str(), dir.filePath("link").c_str()), 0);

    const std::optional<platform::FileStamp> stamp = platform::FileStampOf(dir.filePath("file")).Value();
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 5);
    EXPECT_EQ(platform::FileStampOf(dir.filePath("file")).Value(), stamp);
    EXPECT_EQ(platform::FileStampOf(dir.filePath("link")).Value(), stamp);  // the link is followed
    EXPECT_EQ(platform::FileStampOf(dir.filePath("missing")).Status(), FileStatus::Absent);

    // Rewritten with as many bytes: only the modification time tells.
    dir.writeFile("file", "again");
    const std::optional<platform::FileStamp> rewritten = platform::FileStampOf(dir.filePath("file")).Value();
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->inode, stamp->inode);
    EXPECT_NE(rewritten, stamp);

    // Another file put under the name, same size and time: the inode tells.
    dir.writeFile("other", "again");
    const std::optional<platform::FileStamp> other = platform::FileStampOf(dir.filePath("other")).Value();
    ASSERT_TRUE(other.has_value());
    timespec times[2] = {{0, 0}, {0, 0}};
    times[0].tv_sec = times[1].tv_sec = rewritten->modifiedNs / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = rewritten->modifiedNs % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.filePath("other").c_str(), times, 0), 0);
    ASSERT_EQ(::rename(dir.filePath("other").c_str(), dir.filePath("file").c_str()), 0);
    const std::optional<platform::FileStamp> replaced = platform::FileStampOf(dir.filePath("file")).Value();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->size, rewritten->size);
    EXPECT_EQ(replaced->modifiedNs, rewritten->modifiedNs);
    EXPECT_NE(replaced, rewritten);
}

TEST(OpenRegularFile, OpensOnlyARegularFileAtThePath)
{
    TempDir dir;
    dir.writeFile("file", "content");
    ASSERT_EQ(::symlink(dir.filePath("file").c_str(), dir.filePath("link").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.filePath("folder").c_str(), 0700), 0);
    // A fifo nobody writes to: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo(dir.filePath("fifo").c_str(), 0600), 0);

    auto opened = platform::OpenRegularFile(dir.filePath("file"));
    ASSERT_TRUE(opened) << opened.Reason();
    std::unique_ptr<TFileStream> stream = *std::move(opened).Value();
    std::string text(7, '\0');
    EXPECT_EQ(stream->Read(text.data(), 7), 7);
    EXPECT_EQ(text, "content");
    EXPECT_EQ(stream->Write("x", 1), 0);  // read only

    const struct {
        const char* name;
        FileStatus status;
    } refused[] = {{"link", FileStatus::Failed},
                   {"folder", FileStatus::Failed},
                   {"fifo", FileStatus::Failed},
                   {"missing", FileStatus::Absent}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto opened = platform::OpenRegularFile(dir.filePath(c.name));
        EXPECT_EQ(opened.Status(), c.status) << opened.Reason();
        EXPECT_FALSE(opened.Value().has_value());
    }
}

TEST(SyncAndFolderExists, AnswerForEachKindOfPath)
{
    for (const auto& c : fileopscases::kPathQueryCases)
        fileopscases::CheckPathQueries(c);
    // A link to a folder is followed; a dangling one is there all the same.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.filePath("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.filePath("folder").c_str(), dir.filePath("folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.filePath("dangling").c_str()), 0);
    EXPECT_TRUE(platform::SyncFolder(dir.filePath("folder-link")));
    EXPECT_TRUE(platform::FolderExists(dir.filePath("folder-link")));
    EXPECT_EQ(platform::PathExists(dir.filePath("dangling")).Status(), FileStatus::Done);
}

TEST(MatchesWildcard, CaseInsensitiveStarsAndQuestionMarks)
{
    const struct {
        std::string name;
        std::string pattern;
        bool expected;
    } cases[] = {
        {"fax1.FAX", "*.FAX", true},
        {"fax1.fax", "*.FAX", true},
        {"FAX1.Fax", "*.fAx", true},
        {"memo.draft.FAX", "*.FAX", true},
        {".FAX", "*.FAX", true},  // the search, not the match, leaves hidden files out
        {"fax1.FAXX", "*.FAX", false},
        {"fax1.FA", "*.FAX", false},
        {"fax1FAX", "*.FAX", false},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "*", true},
        {"abc", "***", true},
        {"abc", "a*b*c*", true},
        {"abcabd", "*abd", true},
        {"abcabc", "*abd", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppix", false},
        {"a*b", "a\\*b", false},  // no escapes: the backslash is an ordinary character
        // Each star can take many spans; trying them all one by one would never end.
        {std::string(200, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " ~ " << c.pattern);
        EXPECT_EQ(platform::MatchesWildcard(c.name, c.pattern), c.expected);
    }
}

std::set<std::string> searchAll(const std::string& folder, const std::string& pattern)
{
    std::set<std::string> names;
    platform::DirectorySearch search(folder, pattern);
    std::string name;
    while (search.Next(name))
        names.insert(name);
    return names;
}

TEST(DirectorySearch, DeliversOnlyNormalMatchingFiles)
{
    TempDir dir;
    for (const char* name : {"a.FAX", "b.fax", "c.Fax", ".hidden.FAX", "d.FAXX", "e.tif", "readonly.FAX"})
        dir.writeFile(name, "x");
    ASSERT_EQ(::chmod(dir.filePath("readonly.FAX").c_str(), 0444), 0);
    ASSERT_EQ(::symlink(dir.filePath("a.FAX").c_str(), dir.filePath("link.FAX").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.filePath("dangling.FAX").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.filePath("folder.FAX").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.filePath("fifo.FAX").c_str(), 0600), 0);

    EXPECT_EQ(searchAll(dir.path(), "*.FAX"), (std::set<std::string>{"a.FAX", "b.fax", "c.Fax", "readonly.FAX"}));
    EXPECT_EQ(searchAll(dir.path(), "*.tif"), std::set<std::string>{"e.tif"});
    EXPECT_EQ(searchAll(dir.path() + "/", "?.fax"), (std::set<std::string>{"a.FAX", "b.fax", "c.Fax"}));
}

TEST(DirectorySearch, MissingFolderOrAFileGivesAnEmptySearch)
{
    TempDir dir;
    dir.writeFile("file", "x");
    for (const std::string& folder : {dir.filePath("missing"), dir.filePath("file"), std::string()}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(searchAll(folder, "*").empty());
    }
}

// Entries removed while the search runs are passed over, and a closed search
// delivers nothing more.
TEST(DirectorySearch, RemovedEntriesAndClosing)
{
    TempDir dir;
    for (const char* name : {"1.FAX", "2.FAX", "3.FAX", "4.FAX"})
        dir.writeFile(name, "x");
    platform::DirectorySearch search(dir.path(), "*.FAX");
    std::string first;
    ASSERT_TRUE(search.Next(first));
    for (const char* name : {"1.FAX", "2.FAX", "3.FAX", "4.FAX"}) {
        if (name != first) {
            ASSERT_EQ(::unlink(dir.filePath(name).c_str()), 0);
        }
    }
    std::string name;
    EXPECT_FALSE(search.Next(name));

    platform::DirectorySearch closed(dir.path(), "*.FAX");
    closed.Close();
    EXPECT_FALSE(closed.Next(name));
    closed.Close();
}

}  // namespace
