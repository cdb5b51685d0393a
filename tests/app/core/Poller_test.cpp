// Tests of the poll: which names it hands to the job, its pattern at every poll, its timer and its guard against re-entry.
#include "tests/app/core/JobFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace jobtest;

TEST_F(PollerTest, AMissingCollectionFolderIsAnEmptyPoll)
{
    // The folder is named in the settings but not created; the poll must neither fail on it nor
    // create it.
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
    // The file left over from the first poll matches now. The setting is lower case and the name
    // upper case, so this also shows that case does not count.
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
    // The hooks go into the poller's constructor, so they reach it through this pointer, which
    // must be set before the first poll.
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
    // Messages are handled after each job, the last one included. A refused inner poll returns
    // false and touches neither timer hook, or the list would hold further stops and starts.
    EXPECT_EQ(events, (std::vector<std::string>{"stop", "job 0", "inner poll refused", "job 0", "inner poll refused",
                                                "start"}));

    // Both sources are gone by now: an empty poll still stops and starts the timer, but runs no
    // job and handles no messages.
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
    // This throws after the first job, out through Poll. The timer must still be started exactly
    // once and the polling flag cleared, or no later poll could run. The hooks left unset here
    // must be tolerated.
    hooks.processMessages = [] { throw std::runtime_error("handler failed"); };
    Poller poller(m_settings, job, std::move(hooks));
    EXPECT_THROW(poller.Poll(), std::runtime_error);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(poller.IsPolling());
}

}  // namespace
