// Tests of the conversion log: the line of every kind of job outcome, lines told once per source version, folder problems, the poll's notice.
#include "app/ConversionLog.h"
#include "app/Poller.h"

#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// Row y of page i holds the number i + y in binary with its lowest bit at x = 0, so the pages of
// one document differ. On page 2, row 0 is 2 (only x = 1 set) and row 1 is 3 (x = 0 and x = 1
// set). A width of 16 keeps the shift well below the 32 bits of the operand.
std::vector<uint8_t> bilevelTiff(uint32_t pages)
{
    std::vector<testsupport::PageSpec> specs;
    for (uint32_t i = 0; i < pages; ++i) {
        testsupport::PageSpec p;
        p.width = 16;
        p.height = 2;
        testsupport::FillPattern(p, [i](uint32_t x, uint32_t y, uint32_t) { return ((i + y) >> x) & 1u; });
        specs.push_back(p);
    }
    return testsupport::BuildTiff(specs);
}

// Compression 5 is the TIFF tag value for LZW. The tests use this page as a source that is a TIFF
// by its form and yet has to fail, with a message that names LZW.
std::vector<uint8_t> lzwTiff()
{
    testsupport::PageSpec p;
    p.width = 16;
    p.height = 2;
    p.compression = 5;
    testsupport::FillPattern(p, [](uint32_t x, uint32_t, uint32_t) { return x & 1u; });
    return testsupport::BuildTiff({p});
}

// The real file operations, with the copy's result, or the folder lock's being
// busy, forced when set.
class ForcedCopy : public PlatformFileOperations {
public:
    // While this is empty the real copy runs. Once set, every copy returns this result without
    // touching a file, so the source stays where it is and the same outcome comes back at each
    // poll until the test changes the value.
    std::optional<platform::CopyResult> copyResult;
    bool folderBusy = false;
    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override
    {
        return copyResult ? *copyResult : PlatformFileOperations::CopyNoReplace(source, target, minAgeMs);
    }
    platform::LockResult LockFolder(const std::string& folder, platform::FolderLock& lock) override
    {
        // When the folder is forced busy, the lock object is left as it came in: nothing is
        // locked, and the job sees only the result.
        return folderBusy ? platform::LockResult::Busy : PlatformFileOperations::LockFolder(folder, lock);
    }
};

struct Line {
    LogLevel level;
    std::string text;
};

// Members are public because the table of cases below reaches them through a LogTest&. A test body
// belongs to a class derived from this one, and such a class may not use protected members through
// a reference to the base.
class LogTest : public ::testing::Test {
public:
    LogTest()
    {
        std::filesystem::create_directory(m_in);
        std::filesystem::create_directory(m_out);
        // The job and the poller were already built from m_settings when this body runs, and tests
        // change the settings later still. The fixture therefore relies on both of them following
        // m_settings rather than the values it had when they were built.
        m_settings.TiffInputDir = m_in;
        m_settings.TiffOutputDir = m_out;
    }

    // One poll with the log; returns the lines it wrote.
    std::vector<std::string> poll()
    {
        // Only the lines start afresh at each poll; m_notices keeps growing through a test, so
        // notice counts are totals. The lines stay in m_lines after the return, which lets a test
        // check their levels as well.
        m_lines.clear();
        m_poller.Poll();
        std::vector<std::string> texts;
        for (const Line& l : m_lines)
            texts.push_back(l.text);
        return texts;
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        testsupport::WriteFileBytes(m_in + "/" + name, bytes);
    }

    // The order of these members matters. Each is initialised from those above it: the paths need
    // m_dir, the job needs the settings and the file operations, and the poller needs the job and
    // the log. Destruction runs the other way, so the poller goes before the log and job it was
    // given, and the temporary folder goes last.
    TempDir m_dir;
    std::string m_in = m_dir.filePath("in");
    std::string m_out = m_dir.filePath("out");
    ConverterSettings m_settings = DefaultSettings();
    ForcedCopy m_files;
    // The last argument is the settle time in milliseconds. With 0, a source that a test has just
    // written is taken at once; the tests of waiting build a job of their own with 2000.
    ConversionJob m_job{m_settings, m_files, {}, 0};
    std::vector<Line> m_lines;
    std::vector<Notice> m_notices;
    // The log writes through these two callbacks, so no log file comes into being here. The path
    // is only text, which the notices quote when they point to the details.
    ConversionLog m_log{[this](LogLevel level, const std::string& text) {
                            m_lines.push_back({level, text});
                        },
                        [this](const Notice& n) { m_notices.push_back(n); }, "/state/vardale/vardale.log"};
    Poller m_poller{m_settings, m_job, {}, &m_log};
};

// Every kind of outcome a job can have, as the job itself reports it, gives its line.
TEST_F(LogTest, EveryResultAndReasonHasItsLine)
{
    using platform::CopyResult;
    const struct {
        const char* name;
        std::function<void(LogTest&)> setUp;  // puts one source and whatever else the case needs
        std::optional<CopyResult> copy;
        const char* pattern;  // the whole line
        LogLevel level;
    } cases[] = {
        {"whole document", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(3)); }, std::nullopt,
         R"(converted doc\.FAX: 3 pages into doc\.tif in \d+ ms)", LogLevel::Info},
        {"split pages",
         [](LogTest& t) {
             t.m_settings.SplitPages = true;
             t.put("doc.FAX", bilevelTiff(3));
         },
         std::nullopt, R"(converted doc\.FAX: 3 pages into doc\.000\.tif to doc\.002\.tif in \d+ ms)", LogLevel::Info},
        {"split, one page",
         [](LogTest& t) {
             t.m_settings.SplitPages = true;
             t.put("doc.FAX", bilevelTiff(1));
         },
         std::nullopt, R"(converted doc\.FAX: 1 page into doc\.000\.tif in \d+ ms)", LogLevel::Info},
        {"LZW pages", [](LogTest& t) { t.put("doc.FAX", lzwTiff()); }, std::nullopt,
         R"(failed doc\.FAX: .*LZW.*; it stays in the collection folder)", LogLevel::Error},
        {"no TIFF",
         [](LogTest& t) {
             t.put("doc.FAX", {'n', 'o', 'p', 'e'});
         },
         std::nullopt, R"(failed doc\.FAX: ETiffError .+; it stays in the collection folder)", LogLevel::Error},
        {"output name taken",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_dir.writeFile("out/doc.tif", "someone else's");
         },
         std::nullopt,
         R"(failed doc\.FAX: the output name doc\.tif is taken by a file that holds other pages; it stays in the collection folder)",
         LogLevel::Error},
        {"held by another process", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::SourceLocked,
         R"(not taken yet doc\.FAX: the source is held by another process)", LogLevel::Info},
        {"still changing", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::SourceChanging,
         R"(not taken yet doc\.FAX: the source is still changing)", LogLevel::Info},
        {"work file in the way", [](LogTest& t) { t.put("doc.FAX", bilevelTiff(1)); }, CopyResult::TargetExists,
         R"(not taken yet doc\.FAX: a work file is in the way)", LogLevel::Info},
        {"destination folder missing",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_settings.TiffOutputDir = t.m_dir.filePath("nowhere");
         },
         std::nullopt, R"(not taken yet doc\.FAX: the destination folder is missing or not writable)", LogLevel::Info},
        {"destination folder in use by another job",
         [](LogTest& t) {
             t.put("doc.FAX", bilevelTiff(1));
             t.m_files.folderBusy = true;
         },
         std::nullopt, R"(not taken yet doc\.FAX: the destination folder is in use by another job)", LogLevel::Info},
        {"a line break in the name", [](LogTest& t) { t.put("two\nlines.FAX", {'x'}); }, std::nullopt,
         R"(failed two\\x0alines\.FAX: .+; it stays in the collection folder)", LogLevel::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogTest& t = *this;
        // Each row starts from empty folders and default settings. Otherwise the doc.tif of the
        // first row would still hold the name for later ones, and SplitPages or the missing output
        // folder of one row would carry over to the next.
        std::filesystem::remove_all(m_in);
        std::filesystem::remove_all(m_out);
        std::filesystem::create_directory(m_in);
        std::filesystem::create_directory(m_out);
        m_settings = DefaultSettings();
        m_settings.TiffInputDir = m_in;
        m_settings.TiffOutputDir = m_out;
        m_files.copyResult = c.copy;
        m_files.folderBusy = false;
        // The set-up runs after the reset, since it may change the settings or the busy flag that
        // the reset has just written.
        c.setUp(t);
        // The one source the case put there.
        m_job.ConvertFile(std::filesystem::directory_iterator(m_in)->path().filename().string());
        // The text is checked in two steps: the description must match the whole pattern, and the
        // log must then pass on exactly that description with the right level.
        const std::string line = DescribeOutcome(m_job.LastOutcome());
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
        m_lines.clear();
        m_log.JobDone(m_job.LastOutcome());
        // One log serves the whole table, and all rows but the last use the name doc.FAX. Exactly
        // one line per row therefore also shows that what was told for an earlier row does not
        // silence a later one.
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_EQ(m_lines[0].text, line);
        EXPECT_EQ(m_lines[0].level, c.level);
    }
}

TEST_F(LogTest, AYoungSourceWaitsWithTheSettleTimeNamed)
{
    ConversionJob settled(m_settings, m_files, {}, 2000);
    put("doc.FAX", bilevelTiff(1));
    // The result -2 stands for a source left waiting. The locked source in the next test gives the
    // same number, so only the described outcome tells the reasons apart.
    EXPECT_EQ(settled.ConvertFile("doc.FAX"), -2);
    EXPECT_EQ(DescribeOutcome(settled.LastOutcome()),
              "not taken yet doc.FAX: the source was modified less than 2 s ago");
}

TEST_F(LogTest, ASourceLockedByItsWriterWaitsAsHeld)
{
    ConversionJob settled(m_settings, m_files, {}, 2000);
    put("doc.FAX", bilevelTiff(1));
    // The access time is set to now and the modification time to 60 s ago. That is well past the
    // settle time of 2 s, so the age cannot be the reason for waiting and the lock has to be.
    struct timespec old[2] = {{0, UTIME_NOW}, {0, 0}};
    old[1].tv_sec = time(nullptr) - 60;
    ASSERT_EQ(utimensat(AT_FDCWD, (m_in + "/doc.FAX").c_str(), old, 0), 0);
    // flock conflicts between two opens also within one process.
    const int fd = ::open((m_in + "/doc.FAX").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(settled.ConvertFile("doc.FAX"), -2);
    ::close(fd);
    EXPECT_EQ(DescribeOutcome(settled.LastOutcome()), "not taken yet doc.FAX: the source is held by another process");
}

TEST_F(LogTest, AFailingSourceIsToldOncePerVersionAndAgainWhenItChangesOrSucceeds)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    ASSERT_EQ(poll().size(), 1u);
    EXPECT_EQ(m_lines[0].level, LogLevel::Error);
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(poll().empty());

    // A new version (other size) fails again: told again.
    put("bad.FAX", {'s', 't', 'i', 'l', 'l', ' ', 'n', 'o'});
    // The versions differ in size, 4 bytes before and 8 now, so the test does not depend on the
    // file system giving two quick writes different times.
    auto lines = poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("failed bad.FAX: ", 0), 0u) << lines[0];
    EXPECT_TRUE(poll().empty());

    // Its success is told, and a later failure of the same name is new again.
    put("bad.FAX", bilevelTiff(1));
    lines = poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("converted bad.FAX: 1 page into bad.tif in ", 0), 0u) << lines[0];
    std::filesystem::remove(m_out + "/bad.tif");
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(poll().size(), 1u);
}

TEST_F(LogTest, ASourceThatWentAwayAndCameBackIsToldAgain)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(poll().size(), 1u);
    // A rename keeps the size and the modification time, so the file that comes back is the same
    // version. The poll in between, which finds it gone, is what makes its failure count as new;
    // without that poll nothing would set the two sightings apart.
    std::filesystem::rename(m_in + "/bad.FAX", m_dir.filePath("bad.FAX"));
    EXPECT_TRUE(poll().empty());
    std::filesystem::rename(m_dir.filePath("bad.FAX"), m_in + "/bad.FAX");
    EXPECT_EQ(poll().size(), 1u);
}

TEST_F(LogTest, AWaitingSourceIsToldOnceForTheSameReason)
{
    put("doc.FAX", bilevelTiff(1));
    m_files.copyResult = platform::CopyResult::SourceLocked;
    EXPECT_EQ(poll(), std::vector<std::string>{"not taken yet doc.FAX: the source is held by another process"});
    EXPECT_TRUE(poll().empty());
    // The source is unchanged and only the reason is new, which is enough for another line.
    // Waiting is no failure, so neither reason may raise a notice.
    m_files.copyResult = platform::CopyResult::TargetExists;
    EXPECT_EQ(poll(), std::vector<std::string>{"not taken yet doc.FAX: a work file is in the way"});
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(LogTest, FolderProblemsAreToldWhenTheyBeginAndWhenTheyEnd)
{
    put("doc.FAX", bilevelTiff(1));
    std::filesystem::remove(m_out);
    const std::string begins = "the destination folder " + m_out + " is missing; sources wait in the collection folder";
    // The first poll tells both the folder's problem and the one source's wait, in this order. The
    // next poll must repeat neither of them.
    EXPECT_EQ(poll(), (std::vector<std::string>{
                          begins, "not taken yet doc.FAX: the destination folder is missing or not writable"}));
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    ASSERT_EQ(m_notices.size(), 1u);
    // The notice is the log line made into a sentence, with a capital at the start and a full stop
    // at the end.
    EXPECT_EQ(m_notices[0].text,
              "The destination folder " + m_out + " is missing; sources wait in the collection folder.");
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(m_notices.size(), 1u);

    std::filesystem::create_directory(m_out);
    auto lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the destination folder " + m_out + " is usable again");
    EXPECT_EQ(lines[1].rfind("converted doc.FAX", 0), 0u);

    // This call removes a folder only when it is empty and throws otherwise, so it also depends on
    // the conversion above having taken doc.FAX out of the collection folder.
    std::filesystem::remove(m_in);
    EXPECT_EQ(poll(), std::vector<std::string>{"the collection folder " + m_in +
                                               " is missing; nothing is converted until it can be read"});
    EXPECT_TRUE(poll().empty());
    // Another folder, missing too, is a problem of its own.
    m_settings.TiffInputDir = m_dir.filePath("elsewhere");
    EXPECT_EQ(poll().size(), 1u);
    std::filesystem::create_directory(m_settings.TiffInputDir);
    EXPECT_EQ(poll(),
              std::vector<std::string>{"the collection folder " + m_settings.TiffInputDir + " is usable again"});
}

// A work file that cannot be removed, and outputs that would be taken as sources,
// hold up every source for as long as they last: told once as a warning with a
// notice when they begin, and once when they end, not once per source.
TEST_F(LogTest, LastingProblemsAreToldWhenTheyBeginAndWhenTheyEnd)
{
    put("doc.FAX", bilevelTiff(1));
    put("two.FAX", bilevelTiff(2));
    // A folder takes the work file's name here. It blocks the poll for as long as it exists, and
    // the test can end the problem simply by removing it.
    std::filesystem::create_directory(m_out + "/b.hot");
    const std::string inTheWay =
        "the work file b.hot in the destination folder " + m_out + " is in the way and cannot be removed";
    // Two sources are waiting, yet one line is expected: the problem is told for the folder and
    // not for each source.
    EXPECT_EQ(poll(), std::vector<std::string>{inTheWay});
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].text,
              "The work file b.hot in the destination folder " + m_out + " is in the way and cannot be removed.");
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(m_notices.size(), 1u);
    std::filesystem::remove(m_out + "/b.hot");
    auto lines = poll();
    // One line for the end of the problem and one for each of the two sources. Only the start of
    // the second line is compared, so the test leaves open which source is converted first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "the work files of the destination folder are usable again");
    EXPECT_EQ(lines[1].rfind("converted ", 0), 0u);

    // With one folder for both and the suffix TIF, an output such as letter.tif would match as a
    // source, although the case differs. The poll has to stop before it converts anything, which
    // is why letter.tif must still exist afterwards.
    m_settings.TiffOutputDir = m_in;
    m_settings.TiffInputSuffix = "TIF";
    put("letter.tif", bilevelTiff(3));
    const std::string taken = "the destination folder " + m_in +
                              " is the collection folder, and its outputs (*.tif) would be taken as sources (*.TIF); "
                              "nothing is converted until the settings give another destination folder or suffix";
    EXPECT_EQ(poll(), std::vector<std::string>{taken});
    EXPECT_EQ(m_lines[0].level, LogLevel::Warning);
    // The total for the whole test: one notice for the work file and one for this problem.
    EXPECT_EQ(m_notices.size(), 2u);
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(std::filesystem::exists(m_in + "/letter.tif"));
    // Only the destination goes back; the suffix stays TIF, so letter.tif is now an ordinary
    // source and is converted in the same poll that tells the end of the problem.
    m_settings.TiffOutputDir = m_out;
    lines = poll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "outputs are no longer taken as sources; conversion goes on");
    EXPECT_EQ(lines[1].rfind("converted letter.tif", 0), 0u);
}

TEST_F(LogTest, AFolderThatCannotBeWrittenIsAProblem)
{
    // Permission bits do not hold root back, so the folder would count as writable and the
    // expected line would never come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    ::chmod(m_out.c_str(), 0500);
    // No source was put in, so the single line comes from the folder check alone. The lines are
    // kept and the mode set back before the first ASSERT, because a failing ASSERT leaves the test
    // at once and the folder would stay read-only.
    const auto lines = poll();
    ::chmod(m_out.c_str(), 0700);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "the destination folder " + m_out + " is not writable; sources wait in the collection folder");
}

TEST_F(LogTest, OneNoticePerPollForTheFirstFailureOfEachVersion)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    poll();
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].title, "Vardale");
    // A single new failure is named in the notice together with its reason; from two on, the
    // notice gives a count and the log's path instead.
    EXPECT_TRUE(std::regex_match(
        m_notices[0].text,
        std::regex(R"(bad\.FAX could not be converted: ETiffError .+\. It stays in the collection folder\.)")))
        << m_notices[0].text;
    // The same version again: no notice; the beep is the job's and unchanged.
    poll();
    EXPECT_EQ(m_notices.size(), 1u);

    // Two new failures and the old one in one poll: one notice that counts the new ones.
    put("worse.FAX", {'x'});
    put("worst.FAX", lzwTiff());
    put("good.FAX", bilevelTiff(2));
    // Four sources meet in this poll: bad.FAX was told before, good.FAX succeeds, and worse.FAX
    // and worst.FAX fail for the first time. The notice therefore counts 2.
    poll();
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[1].text, "2 files could not be converted and stay in the collection folder. "
                                 "Details are in the log: /state/vardale/vardale.log");
    poll();
    EXPECT_EQ(m_notices.size(), 2u);
}

TEST_F(LogTest, AFolderProblemAndAFailureShareThePollsOneNotice)
{
    put("bad.FAX", {'n', 'o', 'p', 'e'});
    const std::string missing = m_dir.filePath("gone");
    m_settings.TiffOutputDir = m_out;
    // The failure happens in the real destination; the problem is told of the log's
    // own folder check, so both land in one poll.
    FolderStates folders = CheckFolders(m_settings);
    folders.destinationPath = missing;
    folders.destination = FolderState::Missing;
    // The test makes the calls of a poll itself: the folder states first, then each outcome, then
    // the end. The notice can only be put together at the end, when the number of failures is
    // known.
    m_log.PollBegins(folders);
    m_job.ConvertFile("bad.FAX");
    m_log.JobDone(m_job.LastOutcome());
    m_log.PollEnds();
    ASSERT_EQ(m_notices.size(), 1u);
    // Beside a folder problem even a single failure is counted rather than named, in the singular
    // form, and the problem comes first.
    EXPECT_EQ(m_notices[0].text, "The destination folder " + missing +
                                     " is missing; sources wait in the collection folder. "
                                     "1 file could not be converted and stays in the collection folder. "
                                     "Details are in the log: /state/vardale/vardale.log");
}

}  // namespace
