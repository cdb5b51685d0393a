// The job's tests that only POSIX systems have: symbolic links, FIFOs, the umask, flock and record locks.
#include "tests/app/core/JobFixture.h"

#include "tests/support/ForeignLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace jobtest;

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
                       {"doc.tif", "a.hot", "b.hot"}});
}

// Nothing at the name that is no regular file is opened, so a link is not
// followed even to the very same page.
TEST_F(JobTest, ATakenNameHoldingALinkOrAFifoIsNeverReplaced)
{
    const auto pageOne = BuildTiff({makePage(PageKind::BlackWhite, 1)});
    const TakenNameCase cases[] = {
        {"split, a link to the very same page", true, "doc.001.tif", fs::file_type::symlink, pageOne, 1},
        {"whole, a link to the very same pages", false, "doc.tif", fs::file_type::symlink, makeTiff(3), 3},
    };
    for (const auto& c : cases)
        expectTakenNameKept(c);
    expectTakenNameKept({"split, a fifo", true, "doc.001.tif", fs::file_type::fifo, {}, 1},
                        [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); });
}

TEST_F(JobTest, OutputsThatWouldBeSourcesThroughALinkStopEveryJob)
{
    const std::string link = m_root.filePath("link");
    ASSERT_EQ(symlink(m_inDir.c_str(), link.c_str()), 0);
    expectOutputsAsSourcesStopped({"through a link", "tif", "tif", true, link, true});
}

TEST_F(JobTest, WorkFilesNeverFollowAPlantedLink)
{
    // The link appears after the job deleted the work files and found them gone,
    // as if planted in between.
    const struct {
        const char* workFile;
        int result;
        int beeps;
    } cases[] = {{"a.hot", -2, 0}, {"b.hot", -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workFile);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        const std::string victim = dir.writeFile("victim", "precious");
        m_files.onEach = [&](const std::string& entry) {
            if (entry == "copy a.hot") {
                ASSERT_EQ(symlink(victim.c_str(), dir.filePath(c.workFile).c_str()), 0);
            }
        };
        m_beeps = 0;
        putSource("doc.FAX", makeTiff(1));
        EXPECT_EQ(convert("doc.FAX"), c.result);
        EXPECT_EQ(m_beeps, c.beeps);
        EXPECT_EQ(dir.readFile("victim"), "precious");
        EXPECT_TRUE(m_root.exists("in/doc.FAX"));
        EXPECT_FALSE(dir.exists("doc.tif"));
        m_files.onEach = {};
    }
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
            if (entry == "commit" && stat(outPath("a.hot").c_str(), &st) == 0)
                workMode = st.st_mode & 0777;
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
