// Tests of ConvertFile (and of the poll as the job sees it) over real collection and destination folders in a temporary directory.
#include "tests/app/core/JobFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace jobtest;

// Faxes placed in a collection folder go through ConvertFile, alone or by way of a poll, and the
// tests then compare the result, the beeps and the contents of both folders with what is expected.
// A result of 0 means the outputs are done, -1 a refusal or failure, and -2 a source left for a
// later poll without a beep. The job reaches the disk through m_files, whose log keeps the order
// of its steps and whose flags and hooks make a step fail or change a file in mid-job. Settings,
// hooks and the beep count last for a whole test, so loops over cases set them again, and often
// take a fresh destination folder, before the next job.
TEST_F(JobTest, WholeModeWritesAllPagesInOrderIntoOneFile)
{
    for (uint32_t pages : {1u, 3u, 1001u}) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        const auto source = putSource("fax1.FAX", makeTiff(pages));
        ASSERT_EQ(convert("fax1.FAX"), 0);
        EXPECT_EQ(m_beeps, 0);
        EXPECT_FALSE(m_root.exists("in/fax1.FAX"));
        ASSERT_EQ(listFolder(m_outDir), std::set<std::string>{"fax1.tif"});
        const auto out = output("fax1.tif");
        ASSERT_EQ(testsupport::CountPages(out), pages);
        // Samples the first, middle and last page: for 1001 pages these are 0, 500 and 1000, for a
        // single page all three are page 0. Page n of the output must be page n of the source, in
        // compression 4 (Group 4).
        for (uint32_t p : {0u, pages / 2, pages - 1})
            expectPage(out, p, source, p, 4);
        // The next round gives the same output name to a document with another number of pages. A
        // leftover would make that name taken, and the job would refuse it.
        fs::remove(outPath("fax1.tif"));
    }
}

// A folder listing says nothing about the order in which files appeared, so the names and contents
// are checked in the folder and the order is read from the log of renames.
TEST_F(JobTest, SplitModeWritesOneFilePerPageFromTheLastToTheFirst)
{
    setSplit(true);
    // Page numbers start at 0 and are padded to three digits, so 1001 pages bring in page 1000,
    // the first number that needs a fourth.
    for (uint32_t pages : {1u, 3u, 1001u}) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        const auto source = putSource("fax1.FAX", makeTiff(pages));
        // The log runs on from job to job. Without this, the renames of the earlier rounds would
        // be counted with those of this one.
        m_files.log.clear();
        ASSERT_EQ(convert("fax1.FAX"), 0);
        EXPECT_EQ(m_beeps, 0);
        EXPECT_FALSE(m_root.exists("in/fax1.FAX"));

        std::set<std::string> expectedNames;
        for (uint32_t p = 0; p < pages; ++p)
            expectedNames.insert(pageName("fax1", ".", static_cast<int>(p), "tif"));
        ASSERT_EQ(listFolder(m_outDir), expectedNames);
        for (uint32_t p : {0u, pages / 2, pages - 1}) {
            const auto out = output(pageName("fax1", ".", static_cast<int>(p), "tif"));
            EXPECT_EQ(testsupport::CountPages(out), 1u);
            expectPage(out, 0, source, p, 4);
        }

        std::vector<std::string> renames;
        // Keeps the entries that begin with the rename of the output work file and cuts out the
        // last word, the final name: "rename work.out fax1.002.tif" gives "fax1.002.tif". This
        // works because the names used here hold no spaces.
        for (const auto& entry : m_files.log)
            if (entry.rfind("rename work.out ", 0) == 0)
                renames.push_back(entry.substr(entry.rfind(' ') + 1));
        // One rename per page shows that no page was given its name twice. The emptiness of the
        // list is ruled out here too, before front and back are used.
        ASSERT_EQ(renames.size(), pages);
        EXPECT_EQ(renames.front(), pageName("fax1", ".", static_cast<int>(pages - 1), "tif"));
        EXPECT_EQ(renames.back(), "fax1.000.tif");
        for (const auto& name : expectedNames)
            fs::remove(outPath(name));
    }
}

TEST_F(JobTest, OutputNames)
{
    // Only the last extension of the source is cut off, and a dot stands before the suffix
    // whatever the separator is. In split mode fax1.FAX with "_p" and "TIFF" gives "fax1" + "_p" +
    // "000" + "." + "TIFF". The name "...FAX" has the base "..", so an empty separator gives
    // "..000.tif".
    const OutputNamesCase cases[] = {
        {"memo.draft.FAX", false, ".", "tif", {"memo.draft.tif"}},
        {"memo.draft.FAX", true, ".", "tif", {"memo.draft.000.tif", "memo.draft.001.tif"}},
        {"fax1.FAX", true, "", "tif", {"fax1000.tif", "fax1001.tif"}},
        {"fax1.FAX", true, "_p", "TIFF", {"fax1_p000.TIFF", "fax1_p001.TIFF"}},
        {"...FAX", false, ".", "tif", {"...tif"}},
        {"...FAX", true, "", "tif", {"..000.tif", "..001.tif"}},
        {"fax 2 (copy).FAX", false, ".", "tif", {"fax 2 (copy).tif"}},
    };
    for (const auto& c : cases)
        expectOutputNames(c);
}

// Failures of the -1 kind: a beep, the source stays, and nothing of the job is
// left in the destination folder: no copy of the source, no partial output.
TEST_F(JobTest, FailuresBeepAndKeepTheSource)
{
    // Two kinds of failure are covered: sources that cannot be read as the job needs them, such as
    // LZW pages even with uncompressed output, and grey or colour pages that a fax compression
    // cannot hold. The split cases have no page that converts, so they too must leave an empty
    // folder.
    const struct {
        const char* name;
        std::vector<uint8_t> source;
        const char* outputType;
        bool split;
    } cases[] = {
        {"not a TIFF", {'h', 'e', 'l', 'l', 'o'}, "Group4", false},
        {"empty file", {}, "Group4", false},
        {"LZW pages", makeTiff(2, PageKind::BlackWhiteLzw), "None", false},
        {"Group4 and grey, whole", makeTiff(2, PageKind::Gray), "Group4", false},
        {"Group4 and colour, split", makeTiff(3, PageKind::Color), "Group4", true},
        {"Group3_2d and grey, split", makeTiff(1, PageKind::Gray), "Group3_2d", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for every case, so that the empty listing below speaks of this job
        // alone.
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setOutputType(c.outputType);
        setSplit(c.split);
        m_beeps = 0;
        // The case before has kept its doc.FAX, as it should, and this writes the new source over
        // it.
        putSource("doc.FAX", c.source);
        EXPECT_EQ(convert("doc.FAX"), -1);
        EXPECT_EQ(m_beeps, 1);
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), c.source);
        EXPECT_EQ(listFolder(dir.path()), std::set<std::string>{});
        // The claim that the job puts beside its source must be gone as well, or it would show up
        // here as a second name.
        EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{"doc.FAX"});
    }
}

// Outputs that already have their final names are not taken back when a later step fails. The
// retry test further down relies on this: the next job finds those pages and counts them as done.
TEST_F(JobTest, APageThatFailsInSplitModeLeavesTheLaterPagesWritten)
{
    // Pages 2 and 3 black and white, page 1 grey: split mode takes 3 and 2, then fails.
    std::vector<PageSpec> pages = {makePage(PageKind::Gray, 0), makePage(PageKind::BlackWhite, 1),
                                   makePage(PageKind::BlackWhite, 2)};
    const auto source = putSource("mixed.FAX", BuildTiff(pages));
    setSplit(true);
    EXPECT_EQ(convert("mixed.FAX"), -1);
    EXPECT_EQ(m_beeps, 1);
    EXPECT_TRUE(m_root.exists("in/mixed.FAX"));
    // Numbers in the names count from 0, so these are the second and third pages. Page 0, the grey
    // one, came last and has no file.
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"mixed.001.tif", "mixed.002.tif"}));
    expectPage(output("mixed.002.tif"), 0, source, 2, 4);
}

TEST_F(JobTest, ATakenOrInvalidOutputNameKeepsTheSource)
{
    // The source name, 250 + 4 = 254 characters, still fits the usual limit of 255 for a file
    // name. The output name does not: 250 + ".000" + ".tif" makes 258.
    const std::string longName(250, 'n');
    // The last field is what the destination folder holds afterwards. With the middle page taken,
    // doc.002.tif is there because split mode starts at the last page, and doc.000.tif is not
    // because the job stops at the refused name. A slash in the suffix or the separator makes the
    // name point into a folder that does not exist.
    const RefusedNameCase cases[] = {
        {"whole, name taken", "doc.FAX", false, ".", "tif", "doc.tif", {"doc.tif"}},
        {"split, middle page taken",
         "doc.FAX",
         true,
         ".",
         "tif",
         "doc.001.tif",
         {"doc.002.tif", "doc.001.tif"}},
        {"whole, no such subfolder", "doc.FAX", false, ".", "tif/x", "", {}},
        {"split, separator with a missing folder", "doc.FAX", true, "/none/", "tif", "", {}},
        {"split, name too long", longName + ".FAX", true, ".", "tif", "", {}},
    };
    for (const auto& c : cases)
        expectNameRefused(c);
}

// An earlier job was interrupted after some outputs got their final names; the
// source stayed. The next job takes those names as done and finishes the rest,
// also when the compression was changed in between.
TEST_F(JobTest, ARetryFinishesWhatAnInterruptedJobDid)
{
    // Group 4 refuses the grey page 0, which split mode reaches last. Pages 2 and 1 therefore have
    // their files when the first job fails, with no fault injected.
    const std::vector<PageSpec> greyFirst = {makePage(PageKind::Gray, 0), makePage(PageKind::BlackWhite, 1),
                                             makePage(PageKind::BlackWhite, 2)};
    const struct {
        const char* name;
        bool split;
        std::vector<uint8_t> source;
        std::function<void()> interrupt;   // makes the first job fail half-way
        std::function<void()> mend;        // what changes before the retry
        std::set<std::string> leftBehind;  // final names the first job gave
        std::set<std::string> outputs;     // after the retry
        uint16_t retryCompression;         // of the pages the retry writes
    } cases[] = {
        {"whole, the folder flush failed after the rename",
         false,
         makeTiff(3),
         [this] { m_files.syncFolderFails = true; },
         [this] { m_files.syncFolderFails = false; },
         {"doc.tif"},
         {"doc.tif"},
         4},
        {"split, the rename of the first page failed",
         true,
         makeTiff(3),
         [this] {
             // Page 0 is the last to be renamed in split mode, so refusing this one name leaves
             // the outputs of pages 2 and 1 behind.
             m_files.renameFails = [](const std::string& target) {
                 return fs::path(target).filename() == "doc.000.tif";
             };
         },
         [this] { m_files.renameFails = {}; },
         {"doc.001.tif", "doc.002.tif"},
         {"doc.000.tif", "doc.001.tif", "doc.002.tif"},
         4},
        {"split, the first page refused Group 4, retried with PackBits",
         true,
         BuildTiff(greyFirst),
         [] {},
         [this] { setOutputType("Packbits"); },
         {"doc.001.tif", "doc.002.tif"},
         {"doc.000.tif", "doc.001.tif", "doc.002.tif"},
         32773},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        setOutputType("Group4");
        m_beeps = 0;
        putSource("doc.FAX", c.source);
        c.interrupt();
        ASSERT_EQ(convert("doc.FAX"), -1);
        c.mend();
        // The bytes of the outputs from the first job, to be compared after the retry. A file that
        // was written anew with the same pages in another compression would differ here.
        std::map<std::string, std::vector<uint8_t>> earlier;
        for (const auto& name : c.leftBehind) {
            ASSERT_TRUE(dir.exists(name));
            earlier[name] = testsupport::ReadFileBytes(dir.filePath(name));
        }

        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        EXPECT_EQ(job.ConvertFile("doc.FAX"), 0) << job.LastOutcome().reason;
        // Still the one beep of the first job; the retry that succeeds adds none.
        EXPECT_EQ(m_beeps, 1);
        EXPECT_FALSE(m_root.exists("in/doc.FAX"));
        EXPECT_EQ(listFolder(dir.path()), c.outputs);
        // Pages found already done count too: in the split cases the retry writes one page and
        // still reports 3.
        EXPECT_EQ(job.LastOutcome().pages, 3);
        for (const auto& [name, bytes] : earlier)
            EXPECT_EQ(testsupport::ReadFileBytes(dir.filePath(name)), bytes) << name << " was replaced";
        if (c.split) {
            for (int p = 0; p < 3; ++p) {
                const std::string name = pageName("doc", ".", p, "tif");
                const auto out = testsupport::ReadFileBytes(dir.filePath(name));
                EXPECT_EQ(testsupport::CountPages(out), 1u);
                // A page kept from the first job stays in compression 4, and only what the retry
                // writes has the new one. In the PackBits case page 0 has 32773 while pages 1 and
                // 2 have 4.
                expectPage(out, 0, c.source, static_cast<uint32_t>(p), earlier.count(name) ? 4 : c.retryCompression);
            }
        } else {
            const auto out = testsupport::ReadFileBytes(dir.filePath("doc.tif"));
            ASSERT_EQ(testsupport::CountPages(out), 3u);
            for (uint32_t p = 0; p < 3; ++p)
                expectPage(out, p, c.source, p, 4);
        }
        // The source should be gone by now, and removing a missing file does no harm. Should a
        // check above have failed, the next case still starts clean.
        fs::remove(inPath("doc.FAX"));
    }
}

// A final name taken by anything but the pages just written: -1, and both that
// file and the work file stay exactly as they are.
TEST_F(JobTest, ATakenNameHoldingAnythingElseIsNeverReplaced)
{
    // The beginning of the three-page document: every page in it is right, but one is missing, so
    // comparing only the pages that are there would wrongly accept it.
    const auto firstTwo = BuildTiff({makePage(PageKind::BlackWhite, 0), makePage(PageKind::BlackWhite, 1)});
    std::vector<PageSpec> fourPagesInGroup4;
    // The opposite of the file above: it holds one page too many, and in the compression the job
    // itself writes, so neither the matching first pages nor the matching compression may be
    // enough.
    for (uint32_t i = 0; i < 4; ++i) {
        fourPagesInGroup4.push_back(makePage(PageKind::BlackWhite, i));
        fourPagesInGroup4.back().compression = 4;
    }
    // Each file at the name is wrong in its own way: other contents, too few pages, too many
    // pages, a right page under the wrong number (doc.001.tif holding page 2), or no regular file
    // at all.
    const TakenNameCase cases[] = {
        {"whole, another document", false, "doc.tif", fs::file_type::regular, makeTiff(3, PageKind::Gray)},
        {"whole, the first two pages only", false, "doc.tif", fs::file_type::regular, firstTwo},
        {"whole, the pages in another compression and one more", false, "doc.tif", fs::file_type::regular,
         BuildTiff(fourPagesInGroup4)},
        {"split, another page of the document", true, "doc.001.tif", fs::file_type::regular,
         BuildTiff({makePage(PageKind::BlackWhite, 2)})},
        {"whole, a folder", false, "doc.tif", fs::file_type::directory, {}},
    };
    for (const auto& c : cases)
        expectTakenNameKept(c);
}

// While a poller of an earlier version holds the destination folder alone, a job
// of this version takes none of the sources and touches none of its fixed work
// files, then or later; the poll goes on.
TEST_F(JobTest, ADestinationFolderInUseLeavesEverySourceForALaterPoll)
{
    const auto one = putSource("one.FAX", makeTiff(2));
    const auto two = putSource("two.FAX", makeTiff(1));
    testsupport::WriteFileBytes(outPath("a.hot"), {1, 2, 3});
    testsupport::WriteFileBytes(outPath("b.hot"), {4, 5, 6});
    {
        // The block sets how long the other job lives: its lock goes when otherJob is destroyed at
        // the closing brace, and the poll after the block finds the folder free.
        platform::FolderLock otherJob;
        ASSERT_TRUE(otherJob.TryLock(m_outDir));
        m_files.log.clear();
        auto results = poll();
        // The order in which a poll takes the sources is not fixed, so the results are sorted
        // before they are compared.
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"one.FAX", -2}, {"two.FAX", -2}}));
        EXPECT_EQ(m_beeps, 0);
        // One attempt at the lock for each source and nothing more: no claim, no copy, no
        // deletion. A step logged before the lock is held would break this comparison.
        EXPECT_EQ(m_files.log, (std::vector<std::string>{"lock", "lock"}));

        ConversionJob job(m_settings, m_files, {});
        EXPECT_EQ(job.ConvertFile("one.FAX"), -2);
        EXPECT_EQ(job.LastOutcome().reason, "the destination folder is in use by another job");
        // Closing the program leaves the other job's work files alone too.
        DeleteWorkFiles(m_settings, m_files);

        EXPECT_EQ(testsupport::ReadFileBytes(outPath("a.hot")), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(testsupport::ReadFileBytes(outPath("b.hot")), (std::vector<uint8_t>{4, 5, 6}));
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("one.FAX")), one);
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("two.FAX")), two);
    }
    auto results = poll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"one.FAX", 0}, {"two.FAX", 0}}));
    // The two .hot files are still there after successful jobs as well, since the folder being
    // free does not make them this version's to remove.
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"a.hot", "b.hot", "one.tif", "two.tif"}));
}

// The lock is the job's from before it deletes or creates a work file to its end,
// on success and on failure, and goes with it.
TEST_F(JobTest, TheJobHoldsTheFolderFromItsFirstWorkFileToItsEnd)
{
    const struct {
        const char* name;
        bool split;
        std::vector<uint8_t> source;
        int result;
    } cases[] = {
        {"whole", false, makeTiff(3), 0},
        {"split", true, makeTiff(3), 0},
        {"a page refused", true, makeTiff(2, PageKind::Gray), -1},
        {"no TIFF", false, {'x'}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        putSource("doc.FAX", c.source);
        std::vector<std::string> unguarded;
        m_files.log.clear();
        // At every logged step a second lock on the same folder is tried, and the step is noted
        // unless the answer is Busy. The "lock" entry is left out because the folder is not yet
        // the job's at that point. A probe that does get the lock gives it back when the hook
        // returns, so the job is not disturbed.
        m_files.onEach = [&](const std::string& entry) {
            platform::FolderLock probe;
            if (entry != "lock" && probe.TryLock(dir.path()) != FileStatus::Busy)
                unguarded.push_back(entry);
        };
        EXPECT_EQ(convert("doc.FAX"), c.result);
        // The hook refers to unguarded and dir, which end with this round, so it must be gone
        // before anything else uses m_files.
        m_files.onEach = {};
        ASSERT_FALSE(m_files.log.empty());
        EXPECT_EQ(m_files.log.front(), "lock");
        EXPECT_EQ(unguarded, std::vector<std::string>{});
        // Taking the lock now proves that the job let it go, also in the two cases that end in -1.
        platform::FolderLock after;
        EXPECT_TRUE(after.TryLock(dir.path()));
        fs::remove(inPath("doc.FAX"));
    }
}

// A destination folder that is absent as a whole means waiting (-2), unlike an output name that
// points into a missing subfolder, which is a failure (-1) with a beep. The job must not create
// the folder either.
TEST_F(JobTest, AMissingDestinationFolderGivesMinusTwoWithoutBeep)
{
    const auto source = putSource("doc.FAX", makeTiff(1));
    putSource("doc2.FAX", makeTiff(1));
    m_settings.TiffOutputDir = m_root.filePath("missing");
    auto results = poll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"doc.FAX", -2}, {"doc2.FAX", -2}}));
    EXPECT_EQ(m_beeps, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), source);
    EXPECT_FALSE(m_root.exists("missing"));
}

// Sources of two and three pages show whether anything of one job slips into the other: each
// output must have its own document's pages, and no work file may remain beside them.
TEST_F(JobTest, TwoSourcesInOnePollShareTheWorkFiles)
{
    const auto first = putSource("one.FAX", makeTiff(2));
    const auto second = putSource("two.FAX", makeTiff(3));
    auto results = poll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"one.FAX", 0}, {"two.FAX", 0}}));
    EXPECT_TRUE(listFolder(m_inDir).empty());
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"one.tif", "two.tif"}));
    EXPECT_EQ(testsupport::CountPages(output("two.tif")), 3u);
    expectPage(output("one.tif"), 1, first, 1, 4);
}

// What a job of this host that is gone left (work files, a claim) is removed at
// the next poll, and its source converted; what living jobs and other hosts' jobs
// left is never touched.
TEST_F(JobTest, WhatAGoneJobOfThisHostLeftIsRemovedAndNothingElse)
{
    // Taken only for the host and process numbers of this program, from which the other tags are
    // built. Flipping the lowest bit of the host number is sure to give a different host.
    const JobTag mine = JobTag::Next();
    const JobTag gone{mine.host, 0x7ffffff0u, 1};               // no such process
    const JobTag otherHost{mine.host ^ 1u, mine.process, 1};  // the same process id on another host
    std::vector<JobTag> kept = {otherHost};
#ifndef _WIN32
    kept.push_back(JobTag{mine.host, 1u, 1});  // process 1 lives
#endif
    // Where process 1 is not added, kept.back() is otherHost again and its files are simply
    // written twice. The gone tag is the only one missing from kept, so its work files are the
    // only ones expected to vanish.
    for (const JobTag& tag : {gone, otherHost, kept.back()}) {
        testsupport::WriteFileBytes(outPath(kWorkPrefix + tag.Text() + ".in"), {1, 2, 3});
        testsupport::WriteFileBytes(outPath(kWorkPrefix + tag.Text() + ".out"), {4, 5, 6});
    }
    const auto source = putSource("doc.FAX", makeTiff(2));
    const std::string claim = ClaimName("doc.FAX");
    // A claim holds the tag of its job on the first line and the name of the source on the second.
    // The tag tells the poll that the owner is gone, so the source need not wait for the claim to
    // run out.
    const std::string owner = gone.Text() + "\ndoc.FAX\n";
    testsupport::WriteFileBytes(inPath(claim), std::vector<uint8_t>(owner.begin(), owner.end()));

    auto results = poll();
    EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"doc.FAX", 0}}));
    std::set<std::string> expected = {"doc.tif"};
    for (const JobTag& tag : kept)
        expected.insert({kWorkPrefix + tag.Text() + ".in", kWorkPrefix + tag.Text() + ".out"});
    EXPECT_EQ(listFolder(m_outDir), expected);
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{});
    expectPage(output("doc.tif"), 1, source, 1, 4);
}

// The full log is compared, so a step added, dropped or moved in the job shows up here and needs a
// decision about its place.
TEST_F(JobTest, TheOutputIsOnDiskUnderItsNameBeforeTheSourceIsDeleted)
{
    // The output is flushed (commit) before it gets its name, and the folder is synced before the
    // source is touched; otherwise a crash could leave neither source nor output on disk. Split
    // mode commits and renames page by page but syncs the folder once, after the last rename. The
    // claim goes last, so that no other job takes the source while work files are being cleared
    // away.
    const struct {
        bool split;
        std::vector<std::string> expected;
    } cases[] = {
        {false,
         {"lock", "create claiming", "rename claiming claim", "copy work.in", "commit", "rename work.out doc.tif",
          "syncfolder", "hold doc.FAX", "set aside doc.FAX", "delete set-aside doc.FAX", "syncfolder",
          "delete work.in", "delete work.out", "delete claim"}},
        {true,
         {"lock", "create claiming", "rename claiming claim", "copy work.in", "commit", "rename work.out doc.001.tif",
          "commit", "rename work.out doc.000.tif", "syncfolder", "hold doc.FAX", "set aside doc.FAX",
          "delete set-aside doc.FAX", "syncfolder", "delete work.in", "delete work.out", "delete claim"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.split ? "split" : "whole");
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        putSource("doc.FAX", makeTiff(2));
        m_files.log.clear();
        EXPECT_EQ(convert("doc.FAX"), 0);
        EXPECT_EQ(m_files.log, c.expected);
    }
}

TEST_F(JobTest, AFailedFlushOrFolderSyncKeepsTheSource)
{
    // The place of the failure decides what remains. A failed flush comes before the rename, so no
    // output has its name yet. A failed folder sync comes after all renames, so the outputs stay
    // under their names, and the source stays too.
    const struct {
        const char* name;
        bool commitFails;
        bool syncFolderFails;
        bool split;
        std::set<std::string> outputsAfter;
    } cases[] = {
        {"flush of the output, whole", true, false, false, {}},
        {"flush of the output, split", true, false, true, {}},
        {"folder, whole", false, true, false, {"doc.tif"}},
        {"folder, split", false, true, true, {"doc.000.tif", "doc.001.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        // Both flags are set in every round, so a failure asked for by one case does not carry
        // over into the next.
        m_files.commitFails = c.commitFails;
        m_files.syncFolderFails = c.syncFolderFails;
        m_beeps = 0;
        putSource("doc.FAX", makeTiff(2));
        EXPECT_EQ(convert("doc.FAX"), -1);
        EXPECT_EQ(m_beeps, 1);
        EXPECT_TRUE(m_root.exists("in/doc.FAX"));
        EXPECT_EQ(listFolder(dir.path()), c.outputsAfter);
    }
}

// The job converts its own copy, so a replacement that comes after the copying changes neither the
// output nor the result: one page is written and the job returns 0. The new document stays for a
// later poll.
TEST_F(JobTest, ASourceReplacedDuringTheJobIsNotDeleted)
{
    putSource("doc.FAX", makeTiff(1));
    const auto replacement = makeTiff(2);
    m_files.afterCopy = [&] {
        // A new document arrives under the same name while the job converts the old one.
        const std::string temp = m_root.filePath("incoming");
        // Written elsewhere first and then renamed into place, so the name goes from the old file
        // to a different, complete file in one step.
        testsupport::WriteFileBytes(temp, replacement);
        fs::rename(temp, inPath("doc.FAX"));
    };
    EXPECT_EQ(convert("doc.FAX"), 0);
    EXPECT_EQ(testsupport::CountPages(output("doc.tif")), 1u);
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), replacement);
}

// The source is deleted only while it is the version that was converted and
// every output is still under its name as the job wrote it. A change just before
// or just after the source is renamed aside gives it its name back (or a free
// one beside it when that is taken meanwhile): nothing is lost, and the job says why.
TEST_F(JobTest, ASourceIsDeletedOnlyAsTheVersionConvertedWithItsOutputsInPlace)
{
    const auto source = makeTiff(1);
    const auto replacement = makeTiff(2);
    // Windows refuses to replace a file that is open, as the job's held source
    // is: there the new version never arrives, and the source is deleted.
    bool refused = false;
    const auto renameOver = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
        const std::string temp = m_root.filePath("incoming");
        testsupport::WriteFileBytes(temp, bytes);
        std::error_code error;
        fs::rename(temp, path, error);
        // Stays true once any rename of the case was refused, so that a later success does not
        // hide it. It is set back to false before each job.
        refused = refused || static_cast<bool>(error);
        fs::remove(temp, error);
    };
    using Folder = std::map<std::string, std::vector<uint8_t>>;
    // In the second case the name doc.FAX is taken by a new file when the old source has to come
    // back, so that one returns as "doc (2).FAX". In the last case the outputs are in place and
    // only the deletion is refused: the result is 0, and the double gives no error number, hence
    // "no reason given".
    const struct {
        const char* name;
        bool beforeSetAside;  // the change comes just before the rename aside, else just after it
        std::function<void()> change;
        bool deletionFails;
        int result;
        std::string reason;  // of -1; of a source that stays with 0, why it was not deleted
        Folder collection;   // afterwards
    } cases[] = {
        {"a new version renamed over the source", true, [&] { renameOver(inPath("doc.FAX"), replacement); }, false, -1,
         "the source doc.FAX changed before it could be deleted", Folder{{"doc.FAX", replacement}}},
        {"a new file under the source's name and the output replaced", false,
         [&] {
             testsupport::WriteFileBytes(inPath("doc.FAX"), replacement);
             renameOver(outPath("doc.tif"), {1, 2, 3});
         },
         false, -1, "the output doc.tif changed before the source could be deleted",
         Folder{{"doc.FAX", replacement}, {"doc (2).FAX", source}}},
        {"the output removed", false, [&] { fs::remove(outPath("doc.tif")); }, false, -1,
         "the output doc.tif is gone once the source was set aside: it may be the source itself, seen through "
         "another path",
         Folder{{"doc.FAX", source}}},
        {"the deletion fails", false, {}, true, 0, "no reason given", Folder{{"doc.FAX", source}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An output left by the case before would be found at the name and taken as done or as
        // foreign, so the folder is made anew.
        fs::remove_all(m_outDir);
        fs::create_directory(m_outDir);
        putSource("doc.FAX", source);
        // Log entries are reported before the step is carried out, so acting on "set aside"
        // changes things while the source still has its own name.
        m_files.onEach = [&](const std::string& entry) {
            if (c.beforeSetAside && entry == "set aside doc.FAX")
                c.change();
        };
        // Here the source already has its private name and doc.FAX is free. The check of c.change
        // is needed because the deletion case has no change, and calling an empty std::function
        // throws.
        m_files.afterSetAside = [&](const std::string&) {
            if (!c.beforeSetAside && c.change)
                c.change();
        };
        if (c.deletionFails)
            m_files.deletionsSkipped = {"set-aside doc.FAX"};
        m_beeps = 0;
        refused = false;
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        const int result = job.ConvertFile("doc.FAX");
        Folder collection;
        for (const std::string& name : listFolder(m_inDir))
            collection[name] = testsupport::ReadFileBytes(inPath(name));
        if (refused) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(collection.empty());
        } else {
            EXPECT_EQ(result, c.result);
            // Two fields carry the explanation: notDeleted when the conversion succeeded but the
            // source stayed, reason when the job failed.
            EXPECT_EQ(c.result == 0 ? job.LastOutcome().notDeleted : job.LastOutcome().reason, c.reason);
            EXPECT_EQ(m_beeps, c.result == -1 ? 1 : 0);
            EXPECT_EQ(collection, c.collection);
        }
        m_files.onEach = {};
        m_files.afterSetAside = {};
        m_files.deletionsSkipped.clear();
        // Removes what was actually found, not just doc.FAX, because a case can leave the source
        // under a second name.
        for (const auto& [name, bytes] : collection)
            fs::remove(inPath(name));
    }
}

// A source claimed by a living job of another poller (another host: its process
// cannot be looked at) is left alone, nothing written for it; once that claim
// has gone unrenewed for its lease, its job is gone and the source is converted.
TEST_F(JobTest, AClaimedSourceWaitsUntilItsClaimRunsOut)
{
    const auto source = putSource("doc.FAX", makeTiff(2));
    const JobTag otherHost{JobTag::Next().host ^ 1u, 4242u, 7u};
    const std::string claim = inPath(ClaimName("doc.FAX"));
    const std::string owner = otherHost.Text() + "\ndoc.FAX\n";
    testsupport::WriteFileBytes(claim, std::vector<uint8_t>(owner.begin(), owner.end()));
    // The age of a claim is read from its modification time, given here in seconds from now. A
    // lease of 120000 ms, for example, would give -120 + 30 = -90: the claim still has 30 seconds
    // to run. The margin keeps a slow test machine from crossing the limit by chance.
    ASSERT_TRUE(testsupport::SetModifiedTime(claim, static_cast<int>(-kClaimLeaseMs / 1000 + 30)));

    ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
    EXPECT_EQ(job.ConvertFile("doc.FAX"), -2);
    EXPECT_EQ(job.LastOutcome().reason, "the source is being converted by another job");
    // Not lasting: the refusal ends by itself when the other job finishes or its claim runs out.
    EXPECT_FALSE(job.LastOutcome().lasting);
    EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{});
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), source);
    EXPECT_EQ(listShown(m_inDir), (std::set<std::string>{"claim", "doc.FAX"}));

    // Now 30 seconds beyond the lease. The same job object is used again, so a refusal must not be
    // remembered from one call to the next.
    ASSERT_TRUE(testsupport::SetModifiedTime(claim, static_cast<int>(-kClaimLeaseMs / 1000 - 30)));
    EXPECT_EQ(job.ConvertFile("doc.FAX"), 0);
    EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{"doc.tif"});
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{});
    EXPECT_EQ(m_beeps, 0);
}

// A fax cut off in its transfer is kept and said to be torn, never converted
// into a shorter document; the whole fax converts once it is complete.
TEST_F(JobTest, ATornFaxStaysInTheCollectionFolder)
{
    const auto whole = makeTiff(4);
    // The first three quarters of the file, so its beginning is still that of a proper TIFF and
    // only the end is missing.
    const std::vector<uint8_t> torn(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * 3 / 4));
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        setSplit(split);
        putSource("fax.FAX", torn);
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        EXPECT_EQ(job.ConvertFile("fax.FAX"), -1);
        // Only the start of the message is compared, and the whole of it is printed if the check
        // fails.
        EXPECT_EQ(job.LastOutcome().reason.rfind("the file ends ", 0), 0u) << job.LastOutcome().reason;
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("fax.FAX")), torn);
        // This matters most in split mode, which keeps the pages written before a failure: a torn
        // file must be noticed before the first page gets a name.
        EXPECT_TRUE(listFolder(m_outDir).empty());
    }
}

TEST_F(JobTest, OutputsThatWouldBeSourcesStopEveryJob)
{
    // The last field says whether the jobs must be stopped. Suffixes are compared without regard
    // to case and with the wildcards * and ?, and folders by what they are, not by how the path is
    // spelt. The suffix "x.tif" is caught because a.x.tif loses only its last extension and would
    // be written as a.x.tif again. A shared folder alone is no obstacle: FAX into tif there is
    // allowed.
    const OutputsAsSourcesCase cases[] = {
        {"tif into tif", "tif", "tif", false, m_inDir, true},
        {"TIF into tif", "TIF", "tif", false, m_inDir, true},
        {"FAX into FAX", "FAX", "FAX", false, m_inDir, true},
        {"any suffix", "*", "tif", false, m_inDir, true},
        {"t?f", "t?f", "TIF", false, m_inDir, true},
        {"a suffix with a dot", "x.tif", "tif", false, m_inDir, true},
        {"split, tif into tif", "tif", "tif", true, m_inDir, true},
        {"split, any suffix", "*", "tif", true, m_inDir, true},
        {"through another path", "tif", "tif", false, m_inDir + "/./", true},
        {"FAX into tif, same folder", "FAX", "tif", false, m_inDir, false},
        {"tif into tif, other folder", "tif", "tif", false, m_outDir, false},
    };
    for (const auto& c : cases)
        expectOutputsAsSourcesStopped(c);
}

// Should a source all the same be taken with its own name as its output's (a
// job run without the poll's check), it is never counted as its own output and
// deleted; nor is a source that is the same file as the file under its output name.
TEST_F(JobTest, ASourceThatIsItsOwnOutputIsNeverDeleted)
{
    const auto source = putSource("letter.tif", makeTiff(3));
    m_settings.TiffOutputDir = m_inDir;
    m_settings.TiffInputSuffix = "tif";
    ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
    EXPECT_EQ(job.ConvertFile("letter.tif"), -1);
    EXPECT_EQ(job.LastOutcome().reason, "the output name letter.tif is the source itself");
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("letter.tif")), source);

    // The job made above sees these new settings, so they are read at each conversion. The input
    // suffix is still "tif", which does not matter here: it guides the search, while ConvertFile
    // takes the name it is given.
    m_settings.TiffOutputDir = m_outDir;
    const auto fax = putSource("doc.FAX", makeTiff(2));
    // One file under two names. Its pages match the source perfectly, so a comparison of contents
    // alone would count it as done; the job has to notice that both names lead to the same file.
    fs::create_hard_link(inPath("doc.FAX"), outPath("doc.tif"));
    EXPECT_EQ(job.ConvertFile("doc.FAX"), -1);
    EXPECT_EQ(job.LastOutcome().reason, "the output name doc.tif is the source itself");
    EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), fax);
}

TEST_F(JobTest, AWorkFileInASharedFolderIsNeverASource)
{
    m_settings.TiffInputDir = m_outDir;
    m_settings.TiffInputSuffix = "hot";
    testsupport::WriteFileBytes(outPath("a.hot"), makeTiff(1));
    // Without this the file would be refused for being too fresh, and the -2 below would prove
    // nothing about its name. Its contents are a proper TIFF for the same reason.
    backdate(outPath("a.hot"));
    EXPECT_EQ(convert("a.hot"), -2);
    EXPECT_TRUE(m_root.exists("out/a.hot"));
}

// Files written directly have the present as their modification time, and that alone holds the job
// back: even the complete fax gets -2 until it has been left alone for long enough. Backdating
// stands in for the waiting.
TEST_F(JobTest, ASourceStillBeingWrittenIsTakenWhenComplete)
{
    // A writer that adds page after page keeps the modification time fresh.
    const auto partial = makeTiff(1);
    testsupport::WriteFileBytes(inPath("growing.FAX"), partial);
    EXPECT_EQ(convert("growing.FAX"), -2);
    EXPECT_EQ(m_beeps, 0);
    EXPECT_TRUE(listFolder(m_outDir).empty());

    const auto complete = makeTiff(3);
    testsupport::WriteFileBytes(inPath("growing.FAX"), complete);
    EXPECT_EQ(convert("growing.FAX"), -2);

    backdate(inPath("growing.FAX"));
    EXPECT_EQ(convert("growing.FAX"), 0);
    EXPECT_EQ(testsupport::CountPages(output("growing.tif")), 3u);
    EXPECT_FALSE(m_root.exists("in/growing.FAX"));
}

TEST_F(JobTest, SettingsChangedBetweenTwoJobsApplyToTheNextJob)
{
    // Both collection folders hold the same two names with different contents; the
    // names come from the search of the first folder.
    const std::string otherIn = m_root.filePath("in2");
    const std::string otherOut = m_root.filePath("out2");
    fs::create_directory(otherIn);
    fs::create_directory(otherOut);
    putSource("p.FAX", makeTiff(1));
    putSource("q.FAX", makeTiff(1));
    const auto otherP = makeTiff(2);
    const auto otherQ = makeTiff(3);
    testsupport::WriteFileBytes(otherIn + "/p.FAX", otherP);
    testsupport::WriteFileBytes(otherIn + "/q.FAX", otherQ);
    backdate(otherIn + "/p.FAX");
    backdate(otherIn + "/q.FAX");

    int jobs = 0;
    // The function passed to poll runs between the jobs. It changes every setting after the first
    // job and does nothing on later calls.
    const auto results = poll([&] {
        if (++jobs != 1)
            return;
        m_settings.TiffInputDir = otherIn;
        // No file has this suffix, so a search repeated with the new settings would find nothing.
        // That the second job still runs shows that the names of the first search are kept.
        m_settings.TiffInputSuffix = "none";
        m_settings.TiffOutputDir = otherOut;
        setOutputType("Packbits");
        setSplit(true);
        m_settings.SinglePageSep = "-";
        m_settings.OutputSuffix = "out";
    });
    ASSERT_EQ(results.size(), 2u);
    // Either p or q can come first, so the expectations are built from the order the poll reports.
    const std::string first = BaseName(results[0].first);
    const std::string second = BaseName(results[1].first);
    EXPECT_EQ(results[0].second, 0);
    EXPECT_EQ(results[1].second, 0);

    EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{first + ".tif"});
    uint16_t compression = 0;
    EXPECT_TRUE(testsupport::ReadTagU16(output(first + ".tif"), 0, kTagCompression, compression));
    EXPECT_EQ(compression, 4);

    // The second source is read from the new folder. The page counts tell the folders apart: 2 for
    // p and 3 for q there, against 1 for both in the first folder.
    const auto& otherSource = second == "p" ? otherP : otherQ;
    const uint32_t pages = testsupport::CountPages(otherSource);
    std::set<std::string> expected;
    for (uint32_t p = 0; p < pages; ++p)
        expected.insert(pageName(second, "-", static_cast<int>(p), "out"));
    EXPECT_EQ(listFolder(otherOut), expected);
    expectPage(testsupport::ReadFileBytes(otherOut + "/" + pageName(second, "-", 0, "out")), 0, otherSource, 0, 32773);
    // Each folder keeps the file that was not its turn: the second name in the first folder, the
    // first name in the other one.
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{second + ".FAX"});
    EXPECT_EQ(listFolder(otherIn), std::set<std::string>{first + ".FAX"});
}

// Real files nobody here wrote: every one converts or fails cleanly, in both modes.
TEST_F(JobTest, EveryCorpusFileConvertsOrFailsCleanly)
{
    const char* corpus = std::getenv("VARDALE_CORPUS");
    if (!corpus || !fs::is_directory(corpus))
        GTEST_SKIP() << "VARDALE_CORPUS is not set";
    m_files.toDisk = false;
    int files = 0, converted = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || ext == ".md" || ext == ".tsv")
            continue;
        const auto bytes = testsupport::ReadFileBytes(entry.path().string());
        for (const bool split : {false, true}) {
            SCOPED_TRACE(entry.path().string() + (split ? " split" : " whole"));
            TempDir dir;
            m_settings.TiffOutputDir = dir.path();
            setSplit(split);
            // Whole files are written uncompressed and split ones in Group 4, so a file with grey
            // or colour pages can convert in one mode and fail in the other.
            setOutputType(split ? "Group4" : "None");
            putSource("corpus.FAX", bytes);
            const int result = convert("corpus.FAX");
            // Counts jobs, two for each file: ten files give 20 in the summary line.
            ++files;
            if (result == 0) {
                ++converted;
                EXPECT_FALSE(m_root.exists("in/corpus.FAX"));
                auto outputs = listFolder(dir.path());
                ASSERT_FALSE(outputs.empty());
                for (const auto& name : outputs) {
                    const auto out = testsupport::ReadFileBytes(dir.filePath(name));
                    const uint32_t pages = testsupport::CountPages(out);
                    EXPECT_GE(pages, 1u) << name;
                    // Decoding every page catches outputs that have the right structure but
                    // picture data that cannot be read.
                    for (uint32_t p = 0; p < pages; ++p)
                        EXPECT_FALSE(rgba(out, p).empty()) << name << " page " << p;
                }
            } else {
                // A -2 is not accepted: nothing else uses these folders, so each job has to come
                // to a decision.
                EXPECT_EQ(result, -1);
                EXPECT_EQ(testsupport::ReadFileBytes(inPath("corpus.FAX")), bytes);
                fs::remove(inPath("corpus.FAX"));
            }
        }
    }
    std::printf("corpus: %d jobs, %d converted, %d failed cleanly\n", files, converted, files - converted);
    // Without this the test would also pass if every single file were refused.
    EXPECT_GT(converted, 0);
}

// The program's close removes what its own jobs left, and the fixed work files
// of an earlier version, which may be at work on another mount, stay.
TEST_F(JobTest, DeleteWorkFilesRemovesThisProgramsOwnAndNothingElse)
{
    const JobTag mine = JobTag::Next();
    testsupport::WriteFileBytes(outPath(kWorkPrefix + mine.Text() + ".in"), {1});
    testsupport::WriteFileBytes(outPath(kWorkPrefix + mine.Text() + ".out"), {2});
    // No kept.FAX exists in the collection folder. The claim has to be recognised by the tag of
    // its owner, not by way of its source.
    const std::string owner = mine.Text() + "\nkept.FAX\n";
    testsupport::WriteFileBytes(inPath(ClaimName("kept.FAX")), std::vector<uint8_t>(owner.begin(), owner.end()));
    testsupport::WriteFileBytes(outPath("a.hot"), {1});
    testsupport::WriteFileBytes(outPath("b.hot"), {2});
    testsupport::WriteFileBytes(outPath("kept.tif"), {3});
    DeleteWorkFiles(m_settings, m_files);
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"a.hot", "b.hot", "kept.tif"}));
    EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{});
}

TEST_F(JobTest, ARefusedRenameTellsItsOwnReason)
{
    const struct {
        const char* name;
        std::string suffix;
        bool doubleRefuses;  // the test double says false without an error number
        std::string reason;
    } cases[] = {
        {"the system's reason", "tif/x", false,
         "the output name doc.tif/x could not be given: No such file or directory"},
        {"a refusal without one", "tif", true, "the output name doc.tif could not be given: no reason given"},
    };
    // In the first case the double lets the rename through, and the system itself refuses it
    // because doc.tif is no folder there; its error text must reach the reason. In the second the
    // double refuses without an error number, and the job must say so instead of showing an
    // unrelated error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.OutputSuffix = c.suffix;
        m_files.renameFails = [&c](const std::string& target) {
            return c.doubleRefuses && fs::path(target).filename() == "doc.tif";
        };
        putSource("doc.FAX", makeTiff(1));
        ConversionJob job(m_settings, m_files, {});
        EXPECT_EQ(job.ConvertFile("doc.FAX"), -1);
        EXPECT_EQ(job.LastOutcome().reason, c.reason);
    }
}

}  // namespace
