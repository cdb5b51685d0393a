// The job's tests that only POSIX systems have: symbolic links, FIFOs, the umask, flock and record locks.
#include "tests/app/core/JobFixture.h"

#include "tests/app/core/FuseView.h"
#include "tests/support/ForeignLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace jobtest;

// The collection folder seen through another mount as the destination folder
// (another device for the same files, which no check of the folders' identity
// sees): an output name that is the source's own finds "the same pages" in the
// source itself. The source is never deleted as its own output.
TEST_F(JobTest, TheCollectionFolderSeenThroughAnotherMountNeverLosesTheSource)
{
    const std::string viewDir = m_root.filePath("view");
    fs::create_directory(viewDir);
    const FuseView view(m_inDir, viewDir);
    if (!view.Mounted())
        GTEST_SKIP() << "no second view of a folder: " << view.WhyNot();
    m_settings.TiffOutputDir = viewDir;
    m_settings.TiffInputSuffix = "tif";
    const auto source = putSource("a.tif", makeTiff(3));
    ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
    EXPECT_EQ(job.ConvertFile("a.tif"), -1);
    EXPECT_EQ(job.LastOutcome().reason,
              "the output a.tif is gone once the source was set aside: it may be the source itself, seen through "
              "another path");
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{"a.tif"});
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("a.tif")), source);
}

// A user of this machine for tests of two users, made when missing (as root
// only); nothing when it cannot be had.
std::optional<passwd> testUser(const std::string& name)
{
    if (::getpwnam(name.c_str()) == nullptr && ::geteuid() == 0)
        (void)std::system(("useradd --no-create-home --user-group --shell /usr/sbin/nologin " + name +
                           " >/dev/null 2>&1").c_str());
    const passwd* user = ::getpwnam(name.c_str());
    return user ? std::optional<passwd>(*user) : std::nullopt;
}

// Runs what in a child process as user (umask 022) and returns what it returned (0 to 200).
int runAs(const passwd& user, const std::function<int()>& what)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0)
            ::_exit(255);
        ::umask(022);
        ::_exit(what());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Two users share 1777 folders: bob puts a copy of alice's readable fax under
// her output's name. Alice's job finds the same pages there, but in another
// user's file, which that user could remove once her source is gone: it is not
// counted as done, and both files stay.
TEST_F(JobTest, AnotherUsersFileWithTheSamePagesIsNotCountedAsDone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "two users are made and taken on only as root";
    const auto alice = testUser("vdl-alice"), bob = testUser("vdl-bob");
    if (!alice || !bob)
        GTEST_SKIP() << "the users vdl-alice and vdl-bob could not be made";
    ::chmod(m_root.path().c_str(), 0755);
    for (const std::string& dir : {m_inDir, m_outDir})
        ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    m_settings.TiffInputSuffix = "tif";
    const auto source = makeTiff(3);
    ASSERT_EQ(runAs(*alice, [&] {
                  testsupport::WriteFileBytes(inPath("alice3.tif"), source);
                  return testsupport::SetModifiedTime(inPath("alice3.tif"), -60) ? 0 : 1;
              }),
              0);
    ASSERT_EQ(runAs(*bob, [&] { return fs::copy_file(inPath("alice3.tif"), outPath("alice3.tif")) ? 0 : 1; }), 0);

    std::string reason;
    const int result = runAs(*alice, [&] {
        ConversionJob job(m_settings, m_files, {});
        const int jobResult = job.ConvertFile("alice3.tif");
        return jobResult == -1 && job.LastOutcome().reason == "the output name alice3.tif is taken by another user's file"
                   ? 0
                   : 10 - jobResult;
    });
    EXPECT_EQ(result, 0) << "10 less the job's result when it was not -1 with that reason";
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("alice3.tif")), source);
    EXPECT_EQ(testsupport::ReadFileBytes(outPath("alice3.tif")), source);
}

// A file under the output's name with the same pages counts as done only when
// it is this user's and nobody else may write it.
TEST_F(JobTest, TheSamePagesCountAsDoneOnlyInAFileNobodyElseMayWrite)
{
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner, otherGroup;  // root only
        int result;
    } cases[] = {
        {"this user's, 0644", 0644, false, false, 0},
        {"this user's, writable by its own group", 0664, false, false, 0},
        {"this user's, writable by everyone", 0666, false, false, -1},
        {"this user's, writable by another group", 0664, false, true, -1},
        {"another user's, 0644", 0644, true, false, -1},
    };
    const auto source = makeTiff(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.otherOwner || c.otherGroup) && ::geteuid() != 0)
            continue;  // only root gives a file away
        putSource("doc.FAX", source);
        ASSERT_EQ(convert("doc.FAX"), 0);
        putSource("doc.FAX", source);
        ASSERT_EQ(::chmod(outPath("doc.tif").c_str(), c.mode), 0);
        ASSERT_EQ(::chown(outPath("doc.tif").c_str(), c.otherOwner ? 54321 : static_cast<uid_t>(-1),
                          c.otherGroup ? 54321 : static_cast<gid_t>(-1)),
                  0);
        ConversionJob job(m_settings, m_files, {});
        EXPECT_EQ(job.ConvertFile("doc.FAX"), c.result);
        EXPECT_EQ(fs::exists(inPath("doc.FAX")), c.result != 0);
        if (c.result != 0) {
            EXPECT_EQ(job.LastOutcome().reason, "the output name doc.tif is taken by another user's file");
        }
        fs::remove(inPath("doc.FAX"));
        fs::remove_all(m_outDir);
        fs::create_directory(m_outDir);
    }
}

// An output is never open to more people than its source: its permissions are
// the default ones less what the source lacks.
TEST_F(JobTest, AnOutputIsNoMoreReadableThanItsSource)
{
    const mode_t before = umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0666}, mode_t{0400}}) {
        SCOPED_TRACE(std::to_string(mode));
        putSource("doc.FAX", makeTiff(1));
        ASSERT_EQ(::chmod(inPath("doc.FAX").c_str(), mode), 0);
        EXPECT_EQ(convert("doc.FAX"), 0);
        struct stat st {};
        ASSERT_EQ(::stat(outPath("doc.tif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644 & mode);
        fs::remove(outPath("doc.tif"));
    }
    umask(before);
}

// A job killed between the rename aside and the deletion leaves the source
// under its private name; the next poll gives it its name back and converts it
// once: the output already there counts as done and the source goes.
TEST_F(JobTest, AJobKilledBeforeTheDeletionLosesNothing)
{
    const auto source = putSource("doc.FAX", makeTiff(2));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        m_files.onEach = [](const std::string& entry) {
            if (entry == "delete set-aside doc.FAX")
                ::kill(::getpid(), SIGKILL);
        };
        convert("doc.FAX");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The set-aside source, and the claim of the job that died.
    auto left = listShown(m_inDir);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.erase("claim"), 1u);
    EXPECT_EQ(platform::NameBeforeSetAside(*left.begin()), "doc.FAX");
    // Its copy of the source waits for the next poll of this host, which removes it.
    EXPECT_EQ(listShown(m_outDir), (std::set<std::string>{"doc.tif", "work.in"}));

    EXPECT_EQ(poll(), (std::vector<std::pair<std::string, int>>{{"doc.FAX", 0}}));
    EXPECT_TRUE(listFolder(m_inDir).empty());
    EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{"doc.tif"});
    expectPage(output("doc.tif"), 1, source, 1, 4);
    EXPECT_TRUE(poll().empty());
}

// A name may end in a dot here.
TEST_F(JobTest, AnEmptySuffixLeavesTheNameEndingInADot)
{
    expectOutputNames({"fax1.FAX", false, ".", "", {"fax1."}});
}

TEST_F(JobTest, ADanglingLinkAtTheOutputNameKeepsTheSource)
{
    expectNameRefused({"whole, taken by a dangling link",
                       "doc.FAX",
                       false,
                       ".",
                       "tif",
                       "link:doc.tif",
                       {"doc.tif"}});
}

// Nothing at the name that is no regular file is opened, so a link is not
// followed even to the very same page.
TEST_F(JobTest, ATakenNameHoldingALinkOrAFifoIsNeverReplaced)
{
    const auto pageOne = BuildTiff({makePage(PageKind::BlackWhite, 1)});
    const TakenNameCase cases[] = {
        {"split, a link to the very same page", true, "doc.001.tif", fs::file_type::symlink, pageOne},
        {"whole, a link to the very same pages", false, "doc.tif", fs::file_type::symlink, makeTiff(3)},
    };
    for (const auto& c : cases)
        expectTakenNameKept(c);
    expectTakenNameKept({"split, a fifo", true, "doc.001.tif", fs::file_type::fifo, {}},
                        [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); });
}

TEST_F(JobTest, OutputsThatWouldBeSourcesThroughALinkStopEveryJob)
{
    const std::string link = m_root.filePath("link");
    ASSERT_EQ(symlink(m_inDir.c_str(), link.c_str()), 0);
    expectOutputsAsSourcesStopped({"through a link", "tif", "tif", true, link, true});
}

TEST_F(JobTest, AnOutputWorkFileNeverFollowsAPlantedLink)
{
    // A link planted under the output work file's name once the source is copied
    // (a folder that others may write can hold anything) is never followed or
    // written through: the job fails, the source stays.
    const std::string victim = m_root.writeFile("victim", "precious");
    m_files.afterCopy = [&] {
        for (const std::string& name : platform::NamesWithPrefix(m_outDir, kWorkPrefix)) {
            const std::string output = outPath(name.substr(0, name.rfind('.')) + ".out");
            ASSERT_EQ(symlink(victim.c_str(), output.c_str()), 0);
        }
    };
    putSource("doc.FAX", makeTiff(1));
    EXPECT_EQ(convert("doc.FAX"), -1);
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(m_root.readFile("victim"), "precious");
    EXPECT_TRUE(m_root.exists("in/doc.FAX"));
    EXPECT_FALSE(m_root.exists("out/doc.tif"));
}

// Work files are made for their owner alone; a finished output has the access
// any new file of the user has.
TEST_F(JobTest, OutputsGetTheUsersAccessOnlyWhenFinished)
{
    for (const mode_t mask : {mode_t{077}, mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t before = umask(mask);
        putSource("doc.FAX", makeTiff(1));
        mode_t workMode = 0;
        m_files.onEach = [&](const std::string& entry) {
            struct stat st {};
            // The input work file, the copy of the source.
            for (const std::string& name : platform::NamesWithPrefix(m_outDir, kWorkPrefix)) {
                if (entry == "commit" && name.ends_with(".in") && stat(outPath(name).c_str(), &st) == 0)
                    workMode = st.st_mode & 0777;
            }
        };
        EXPECT_EQ(convert("doc.FAX"), 0);
        umask(before);
        m_files.onEach = {};
        EXPECT_EQ(workMode, 0600u);
        struct stat st {};
        ASSERT_EQ(stat(outPath("doc.tif").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        fs::remove(outPath("doc.tif"));
    }
}

TEST_F(JobTest, ASourceLockedByItsWriterIsTakenOnceReleased)
{
    for (auto kind : {testsupport::LockKind::FlockExclusive, testsupport::LockKind::PosixWrite}) {
        SCOPED_TRACE(kind == testsupport::LockKind::FlockExclusive ? "flock" : "record lock");
        const auto source = putSource("busy.FAX", makeTiff(2));
        std::unique_ptr<testsupport::ForeignLock> holder;
        ASSERT_NO_THROW(holder = std::make_unique<testsupport::ForeignLock>(inPath("busy.FAX"), kind));
        m_beeps = 0;
        EXPECT_EQ(poll(), (std::vector<std::pair<std::string, int>>{{"busy.FAX", -2}}));
        EXPECT_EQ(m_beeps, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("busy.FAX")), source);
        EXPECT_TRUE(listFolder(m_outDir).empty());

        holder->stop();
        EXPECT_EQ(poll(), (std::vector<std::pair<std::string, int>>{{"busy.FAX", 0}}));
        EXPECT_EQ(testsupport::CountPages(output("busy.tif")), 2u);
        fs::remove(outPath("busy.tif"));
    }
}

// A fax receiver: page 1 written, a pause with the file open and no lock while
// the next pages come down the line, then the whole fax written and the file closed.
void receiveWithAPause(const std::string& path, const std::vector<uint8_t>& firstPage,
                       const std::vector<uint8_t>& whole, int pauseMs, std::atomic<bool>& closed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, firstPage.data(), firstPage.size()) == static_cast<ssize_t>(firstPage.size())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, whole.data(), whole.size(), 0);
    }
    ::close(fd);
    closed = true;
}

// A writer that pauses longer than the settle time with the source open is never
// interrupted: the source waits until it is closed and settled, and is then
// converted whole. The kernel's lease sees the writer of a file of one's own on a
// local disk; where the copy cannot see it, the watch of the collection folder does.
TEST_F(JobTest, ASourceIsTakenOnlyOnceItsWriterIsDone)
{
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        bool watched;
    } cases[] = {
        {"leased", false},
        {"watched", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_files.blindCopy = c.watched;
        platform::WriterWatch watch;
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        if (c.watched) {
            ASSERT_TRUE(watch.Follow(m_inDir));
            job.SetWriterWatch(&watch);
        }
        const std::string name = std::string(c.name) + ".FAX";
        std::atomic<bool> closed{false};
        std::thread writer(receiveWithAPause, inPath(name), makeTiff(1), makeTiff(3), 6000, std::ref(closed));
        while (!closed && (!fs::exists(inPath(name)) || fs::file_size(inPath(name)) == 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bool writerSeen = false;
        while (!closed) {
            const int result = job.ConvertFile(name);
            const std::string reason = job.LastOutcome().reason;
            if (closed)
                break;
            EXPECT_EQ(result, -2) << reason;
            if (reason == "the source is still being written by another program")
                writerSeen = true;
            else
                EXPECT_EQ(reason, "the source was modified less than 2 s ago");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        writer.join();
        EXPECT_TRUE(writerSeen);
        int result = -2;
        for (const auto end = Clock::now() + std::chrono::seconds(10); result == -2 && Clock::now() < end;) {
            result = job.ConvertFile(name);
            if (result == -2)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(result, 0) << job.LastOutcome().reason;
        EXPECT_EQ(testsupport::CountPages(output(std::string(c.name) + ".tif")), 3u);
        EXPECT_FALSE(fs::exists(inPath(name)));
    }
    EXPECT_EQ(m_beeps, 0);
}

}  // namespace
