// Tests of the poll: which names it hands to the job, its pattern at every poll, its timer and its guard against re-entry.
#include "app/core/ConversionJob.h"
#include "app/core/FileOperations.h"
#include "app/core/Poller.h"

#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Results = std::vector<std::pair<std::string, int>>;

// A source of one bilevel page.
std::vector<uint8_t> onePage()
{
    return testsupport::BuildTiff(
        {testsupport::MakePage(16, 4, 1, 1, 0, 1, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) & 1u; })});
}

// The names in a folder but the lock file, which stays once a job has run.
std::set<std::string> listFolder(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    names.erase(platform::kFolderLockName);
    return names;
}

class PollerTest : public ::testing::Test {
protected:
    PollerTest()
    {
        fs::create_directory(m_inDir);
        fs::create_directory(m_outDir);
        m_settings = DefaultSettings();
        m_settings.TiffInputDir = m_inDir;
        m_settings.TiffOutputDir = m_outDir;
    }

    std::string inPath(const std::string& name) const { return m_inDir + "/" + name; }

    // Writes a source and dates it back beyond the settle time.
    void putSource(const std::string& name)
    {
        testsupport::WriteFileBytes(inPath(name), onePage());
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, inPath(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // One poll; the results in the order of the jobs.
    Results poll()
    {
        ConversionJob job(m_settings, m_files, {});
        Results results;
        PollHooks hooks;
        hooks.jobDone = [&](const std::string& name, int result) { results.emplace_back(name, result); };
        Poller poller(m_settings, job, std::move(hooks));
        EXPECT_TRUE(poller.Poll());
        return results;
    }

    testsupport::TempDir m_root;
    std::string m_inDir = m_root.filePath("in");
    std::string m_outDir = m_root.filePath("out");
    ConverterSettings m_settings;
    PlatformFileOperations m_files;
};

TEST_F(PollerTest, OnlyNormalFilesWithTheSuffixAreSources)
{
    putSource("plain.FAX");
    putSource("lower.fax");
    putSource("readonly.FAX");
    ASSERT_EQ(chmod(inPath("readonly.FAX").c_str(), 0444), 0);
    putSource(".hidden.FAX");
    putSource("other.tif");
    putSource("FAX");
    testsupport::WriteFileBytes(m_root.filePath("elsewhere.FAX"), onePage());
    ASSERT_EQ(symlink(m_root.filePath("elsewhere.FAX").c_str(), inPath("link.FAX").c_str()), 0);
    ASSERT_EQ(mkdir(inPath("folder.FAX").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(inPath("pipe.FAX").c_str(), 0644), 0);

    auto results = poll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (Results{{"lower.fax", 0}, {"plain.FAX", 0}, {"readonly.FAX", 0}}));
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"lower.tif", "plain.tif", "readonly.tif"}));
    EXPECT_EQ(listFolder(m_inDir),
              (std::set<std::string>{".hidden.FAX", "other.tif", "FAX", "link.FAX", "folder.FAX", "pipe.FAX"}));
    EXPECT_TRUE(m_root.exists("elsewhere.FAX"));
}

TEST_F(PollerTest, AMissingCollectionFolderIsAnEmptyPoll)
{
    m_settings.TiffInputDir = m_root.filePath("missing");
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(listFolder(m_outDir).empty());
    EXPECT_FALSE(m_root.exists("missing"));
}

TEST_F(PollerTest, ThePollComposesItsPatternAtEveryPoll)
{
    putSource("a.FAX");
    putSource("b.TIFF");
    EXPECT_EQ(poll(), (Results{{"a.FAX", 0}}));
    m_settings.TiffInputSuffix = "tiff";
    EXPECT_EQ(poll(), (Results{{"b.TIFF", 0}}));
    EXPECT_TRUE(listFolder(m_inDir).empty());
}

TEST_F(PollerTest, ThePollStopsTheTimerAndNeverRunsInsideItself)
{
    putSource("one.FAX");
    putSource("two.FAX");
    ConversionJob job(m_settings, m_files, {});
    std::vector<std::string> events;
    Poller* self = nullptr;
    PollHooks hooks;
    hooks.stopTimer = [&] { events.push_back("stop"); };
    hooks.startTimer = [&] { events.push_back("start"); };
    hooks.jobDone = [&](const std::string&, int result) { events.push_back("job " + std::to_string(result)); };
    hooks.processMessages = [&] {
        // A timer tick handled between two jobs.
        events.push_back(self->Poll() ? "inner poll ran" : "inner poll refused");
        EXPECT_TRUE(self->IsPolling());
    };
    Poller poller(m_settings, job, std::move(hooks));
    self = &poller;
    EXPECT_TRUE(poller.Poll());
    EXPECT_FALSE(poller.IsPolling());
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "job 0", "inner poll refused", "job 0", "inner poll refused",
                                                "start"}));

    events.clear();
    EXPECT_TRUE(poller.Poll());
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "start"}));
}

TEST_F(PollerTest, ThePollEndsAndStartsTheTimerWhenAHookThrows)
{
    putSource("one.FAX");
    ConversionJob job(m_settings, m_files, {});
    int starts = 0;
    PollHooks hooks;
    hooks.startTimer = [&] { ++starts; };
    hooks.processMessages = [] { throw std::runtime_error("handler failed"); };
    Poller poller(m_settings, job, std::move(hooks));
    EXPECT_THROW(poller.Poll(), std::runtime_error);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(poller.IsPolling());
}

}  // namespace
