// Tests of the file operations' fallbacks where a file system refuses a call: single system calls replaced with failing ones over real folders.
#include "platform/FileOps.h"
#include "platform/SystemCalls.h"
#include "tests/platform/FileOpsCases.h"
#include "tests/support/FileResultPrint.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::CopyResult;
using platform::FileStatus;
using platform::posix::FailingWith;
using platform::posix::RealSystemCalls;
using platform::posix::ScopedSystemCalls;
using platform::posix::SystemCalls;
using testsupport::TempDir;

// One replacement in the table of calls; some need the case's folder.
using Replace = std::function<void(SystemCalls&, const TempDir&)>;

// The call member fails every time with error.
template <class Call>
Replace fail(Call SystemCalls::*member, int error)
{
    return [member, error](SystemCalls& calls, const TempDir&) { calls.*member = FailingWith(error); };
}

// unlink fails with error for the file name in the case's folder, and works for any other.
Replace unlinkFailsFor(const char* name, int error)
{
    return [name, error](SystemCalls& calls, const TempDir& dir) {
        calls.unlink = [path = dir.filePath(name), error](const char* p) {
            if (path == p) {
                errno = error;
                return -1;
            }
            return RealSystemCalls().unlink(p);
        };
    };
}

// A third party takes the name in the moment the placeholder stands there: the
// first look at an existing name in the case's folder finds its own file there.
Replace thirdPartyTakesTheName(const char* name)
{
    return [name](SystemCalls& calls, const TempDir& dir) {
        calls.lstat = [&dir, name, path = dir.filePath(name), done = false](const char* p, struct stat* info) mutable {
            if (!done && path == p && dir.exists(name)) {
                done = true;
                ::unlink(p);
                dir.writeFile(name, "third party");
            }
            return RealSystemCalls().lstat(p, info);
        };
    };
}

// lseek fails with error for one kind of query only.
Replace lseekFails(int whence, int error)
{
    return [whence, error](SystemCalls& calls, const TempDir&) {
        calls.lseek = [whence, error](int fd, off_t offset, int w) {
            if (w == whence) {
                errno = error;
                return off_t{-1};
            }
            return RealSystemCalls().lseek(fd, offset, w);
        };
    };
}

// copy_file_range moves a few bytes once, then fails with error (or, with 0, reports nothing copied).
Replace kernelCopyStopsAfterAFewBytes(int error)
{
    return [error](SystemCalls& calls, const TempDir&) {
        calls.copy_file_range = [error, first = true](int in, loff_t* inOffset, int out, loff_t* outOffset,
                                                      size_t count, unsigned flags) mutable -> ssize_t {
            if (first) {
                first = false;
                return RealSystemCalls().copy_file_range(in, inOffset, out, outOffset, std::min<size_t>(count, 5000),
                                                         flags);
            }
            if (error == 0)
                return 0;
            errno = error;
            return -1;
        };
    };
}

// Every entry of a folder: a file's content, or "-> " and where a symbolic link points.
std::map<std::string, std::string> filesIn(const TempDir& dir)
{
    std::map<std::string, std::string> files;
    DIR* folder = ::opendir(dir.path().c_str());
    if (folder == nullptr)
        return files;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        char pointee[4096];
        const ssize_t n = ::readlink(dir.filePath(name).c_str(), pointee, sizeof pointee);
        files[name] = n >= 0 ? "-> " + std::string(pointee, static_cast<size_t>(n)) : dir.readFile(name);
    }
    ::closedir(folder);
    return files;
}

// Which way a rename took, as the calls that succeeded tell.
enum class Way { None, NoReplaceFlag, Link, Placeholder };

const char* wayName(Way way)
{
    switch (way) {
    case Way::None:
        return "none";
    case Way::NoReplaceFlag:
        return "renameat2";
    case Way::Link:
        return "link";
    case Way::Placeholder:
        return "placeholder";
    }
    return "?";
}

// What the case's folder holds before the rename of b.hot to fax1.tif.
enum class Before { Source, SourceAndTarget, SourceAndDanglingLink, Nothing };

using Files = std::map<std::string, std::string>;
const std::string kSource = "new output";
const std::string kTarget = "earlier output";

Files filesBefore(Before before)
{
    switch (before) {
    case Before::Source:
        return {{"b.hot", kSource}};
    case Before::SourceAndTarget:
        return {{"b.hot", kSource}, {"fax1.tif", kTarget}};
    case Before::SourceAndDanglingLink:
        return {{"b.hot", kSource}, {"fax1.tif", "-> nowhere"}};
    case Before::Nothing:
        break;
    }
    return {};
}

const Files kRenamed{{"fax1.tif", kSource}};

// Each way of a rename without replacing, where the file system refuses a step:
// the result, the system's reason where one matters, the way taken, and every
// file of the folder afterwards (no placeholder or second name left behind).
TEST(RenameNoReplaceFallbacks, NeverReplacesAndLeavesNothingBehind)
{
    const struct {
        const char* name;
        std::vector<Replace> replaced;
        Before before;
        FileStatus expected;
        int error;  // the reason expected, 0 for any
        Way way;
        std::optional<Files> after;  // nullopt: as before
    } cases[] = {
        {"all calls work", {}, Before::Source, FileStatus::Done, 0, Way::NoReplaceFlag, kRenamed},
        {"no flag: through a link",
         {fail(&SystemCalls::renameat2, EINVAL)},
         Before::Source,
         FileStatus::Done,
         0,
         Way::Link,
         kRenamed},
        {"no flag, taken target",
         {fail(&SystemCalls::renameat2, EINVAL)},
         Before::SourceAndTarget,
         FileStatus::Taken,
         EEXIST,
         Way::None,
         std::nullopt},
        {"no flag, missing source",
         {fail(&SystemCalls::renameat2, EINVAL)},
         Before::Nothing,
         FileStatus::Absent,
         ENOENT,
         Way::None,
         std::nullopt},
        {"no flag, old name cannot go: the new one goes again",
         {fail(&SystemCalls::renameat2, EINVAL), unlinkFailsFor("b.hot", EACCES)},
         Before::Source,
         FileStatus::Denied,
         EACCES,
         Way::Link,
         std::nullopt},
        {"no flag, link refused: through a placeholder",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM)},
         Before::Source,
         FileStatus::Done,
         0,
         Way::Placeholder,
         kRenamed},
        {"no system call, no hard links: through a placeholder",
         {fail(&SystemCalls::renameat2, ENOSYS), fail(&SystemCalls::link, EOPNOTSUPP)},
         Before::Source,
         FileStatus::Done,
         0,
         Way::Placeholder,
         kRenamed},
        {"flag not supported, too many links: through a placeholder",
         {fail(&SystemCalls::renameat2, EOPNOTSUPP), fail(&SystemCalls::link, EMLINK)},
         Before::Source,
         FileStatus::Done,
         0,
         Way::Placeholder,
         kRenamed},
        {"placeholder way, taken target",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM)},
         Before::SourceAndTarget,
         FileStatus::Taken,
         EEXIST,
         Way::None,
         std::nullopt},
        {"placeholder way, dangling link at the target",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM)},
         Before::SourceAndDanglingLink,
         FileStatus::Taken,
         EEXIST,
         Way::None,
         std::nullopt},
        {"placeholder way, rename fails: no placeholder left",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM), fail(&SystemCalls::rename, EIO)},
         Before::Source,
         FileStatus::Failed,
         EIO,
         Way::None,
         std::nullopt},
        {"placeholder way, placeholder cannot be made",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM), fail(&SystemCalls::open, EACCES)},
         Before::Source,
         FileStatus::Denied,
         EACCES,
         Way::None,
         std::nullopt},
        {"placeholder way, a third party takes the name before the rename",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EPERM), thirdPartyTakesTheName("fax1.tif")},
         Before::Source,
         FileStatus::Taken,
         EEXIST,
         Way::None,
         Files{{"b.hot", kSource}, {"fax1.tif", "third party"}}},
        {"across file systems",
         {fail(&SystemCalls::renameat2, EXDEV)},
         Before::Source,
         FileStatus::Failed,
         EXDEV,
         Way::None,
         std::nullopt},
        {"no flag, link across file systems",
         {fail(&SystemCalls::renameat2, EINVAL), fail(&SystemCalls::link, EXDEV)},
         Before::Source,
         FileStatus::Failed,
         EXDEV,
         Way::None,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Files before = filesBefore(c.before);
        for (const auto& [name, content] : before) {
            if (content.starts_with("-> ")) {
                ASSERT_EQ(::symlink(content.substr(3).c_str(), dir.filePath(name).c_str()), 0);
            } else {
                dir.writeFile(name, content);
            }
        }
        Way way = Way::None;
        {
            ScopedSystemCalls calls;
            for (const Replace& replace : c.replaced)
                replace(*calls, dir);
            const auto succeeded = [&way](Way taken, auto call) {
                return [&way, taken, call](auto... arguments) {
                    const int result = call(arguments...);
                    if (result == 0)
                        way = taken;
                    return result;
                };
            };
            calls->renameat2 = succeeded(Way::NoReplaceFlag, calls->renameat2);
            calls->link = succeeded(Way::Link, calls->link);
            calls->rename = succeeded(Way::Placeholder, calls->rename);

            const platform::FileResult renamed =
                platform::RenameNoReplace(dir.filePath("b.hot"), dir.filePath("fax1.tif"));
            EXPECT_EQ(renamed.Status(), c.expected) << renamed.Reason();
            if (c.error != 0) {
                EXPECT_EQ(renamed.Error().value(), c.error) << renamed.Reason();
            }
        }
        EXPECT_STREQ(wayName(way), wayName(c.way));
        EXPECT_EQ(filesIn(dir), c.after.value_or(before));
    }
}

// A source of data, a hole and data again, larger than one buffer of the copy:
// 1.5 MiB of data, a hole of 1 MiB, 0.5 MiB of data.
std::string writeSource(const std::string& path)
{
    constexpr size_t kHead = 3u << 19, kTail = 5u << 19, kSize = 3u << 20;
    std::string content(kSize, '\0');
    for (size_t i = 0; i < kHead; ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (size_t i = kTail; i < kSize; ++i)
        content[i] = static_cast<char>((i * 40503u) >> 7);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, content.data(), kHead, 0), static_cast<ssize_t>(kHead));
    EXPECT_EQ(::pwrite(fd, content.data() + kTail, kSize - kTail, kTail), static_cast<ssize_t>(kSize - kTail));
    ::close(fd);
    // Settled a minute ago, so the guarded copy looks at its locks.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return content;
}

// The guarded copy where the file system refuses the kernel's copy, the query
// for holes, or locks: the bytes arrive whole all the same, a refused lock
// cannot hold a source back for ever, and a real failure leaves no target.
TEST(CopyFileNoReplaceFallbacks, CopiesWhatTheFileSystemAllows)
{
    const struct {
        const char* name;
        Replace replaced;
        CopyResult expected;
    } cases[] = {
        {"no kernel copy (ENOSYS)", fail(&SystemCalls::copy_file_range, ENOSYS), CopyResult::Copied},
        {"no kernel copy across file systems", fail(&SystemCalls::copy_file_range, EXDEV), CopyResult::Copied},
        {"no kernel copy on this file system", fail(&SystemCalls::copy_file_range, EOPNOTSUPP), CopyResult::Copied},
        {"kernel copy stops after a few bytes", kernelCopyStopsAfterAFewBytes(EXDEV), CopyResult::Copied},
        {"kernel copy reports nothing copied", kernelCopyStopsAfterAFewBytes(0), CopyResult::Copied},
        {"kernel copy fails on the device", fail(&SystemCalls::copy_file_range, EIO), CopyResult::Failed},
        {"no query for data", lseekFails(SEEK_DATA, EINVAL), CopyResult::Copied},
        {"no query for holes", lseekFails(SEEK_HOLE, EOPNOTSUPP), CopyResult::Copied},
        {"query for data fails on the device", lseekFails(SEEK_DATA, EIO), CopyResult::Failed},
        {"no locks (ENOLCK)", fail(&SystemCalls::flock, ENOLCK), CopyResult::Copied},
        {"no locks (EOPNOTSUPP)", fail(&SystemCalls::flock, EOPNOTSUPP), CopyResult::Copied},
        {"no locks (ENOSYS)", fail(&SystemCalls::flock, ENOSYS), CopyResult::Copied},
        {"no locks (EINVAL)", fail(&SystemCalls::flock, EINVAL), CopyResult::Copied},
        {"no lock query", fail(&SystemCalls::fcntlLock, ENOLCK), CopyResult::Copied},
        {"a writer's lock", fail(&SystemCalls::flock, EWOULDBLOCK), CopyResult::SourceLocked},
        {"lock refused otherwise", fail(&SystemCalls::flock, EBADF), CopyResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileopscases::CopyScene s;
        const std::string content = writeSource(s.source);
        {
            ScopedSystemCalls calls;
            c.replaced(*calls, s.dir);
            EXPECT_STREQ(fileopscases::CopyResultName(platform::CopyFileNoReplace(s.source, s.target, 2000)),
                         fileopscases::CopyResultName(c.expected));
        }
        if (c.expected == CopyResult::Copied) {
            EXPECT_TRUE(s.dir.readFile("a.hot") == content);  // not EXPECT_EQ: 3 MiB in a failure message
        } else {
            EXPECT_FALSE(s.dir.exists("a.hot"));
        }
        EXPECT_TRUE(s.dir.readFile("src.FAX") == content);
    }
}

}  // namespace
