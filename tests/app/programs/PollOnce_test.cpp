// Tests of vardale-poll-once: its arguments, its output lines and its exit codes.
#include "app/core/Identity.h"
#include "platform/FolderLock.h"
#include "tests/app/programs/DriverProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Builds an in-memory TIFF of small one-bit pages whose pixels depend on the page index, so the
// pages of one file differ from each other. The size is kept tiny because the tests here look at
// names, page counts and tags, not at image content.
std::vector<uint8_t> blackWhiteTiff(uint32_t pages)
{
    std::vector<testsupport::PageSpec> specs;
    for (uint32_t i = 0; i < pages; ++i) {
        testsupport::PageSpec p;
        p.width = 16;
        p.height = 2;
        p.photometric = 0;
        // A row spells i + y in binary with the lowest bit at the left: on page 2, row 1 holds 3,
        // so x = 0 and x = 1 are set and the other 14 pixels are clear. The shift stays below 32
        // because x ends at 15.
        testsupport::FillPattern(p, [i](uint32_t x, uint32_t y, uint32_t) { return ((i + y) >> x) & 1u; });
        specs.push_back(p);
    }
    return testsupport::BuildTiff(specs);
}

// Writes a source and then dates it back, in that order, since writing would set the modification
// time to now and the poll would report the file as not taken yet.
void putOldFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    testsupport::WriteFileBytes(path, bytes);
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // A minute is well beyond the 2 s settle time that applies by default, yet short of the 120 s
    // that a case in CommandLines asks for. A new value has to stay between the two.
    times[0].tv_sec -= 60;
    // utimensat takes the access time first and the modification time second; the second is the
    // one the settle time is measured against.
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Splits a driver's output into lines and sorts them, so that expectations do not depend on the
// order in which the poll meets the sources. Empty text gives an empty list, and a last line
// without a line end still counts.
std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Returns the file names as a set, which makes the folder's own listing order irrelevant. Erasing
// the lock's name does nothing when no job has run there, so the same helper serves both folders.
std::set<std::string> listFolder(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    names.erase(platform::kFolderLockName);  // stays once a job has run
    return names;
}

class PollOnceTest : public ::testing::Test {
protected:
    PollOnceTest()
    {
        fs::create_directory(m_in);
        fs::create_directory(m_out);
    }
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both initialisers call m_dir.
    TempDir m_dir;
    std::string m_in = m_dir.filePath("in");
    std::string m_out = m_dir.filePath("out");
};

TEST_F(PollOnceTest, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {m_in},
        {m_in, m_out, "third"},
        {m_in, m_out, "--colour", "red"},
        {m_in, m_out, "--type"},
        {m_in, m_out, "--split", "Maybe"},
        {m_in, m_out, "--type", "JPEG"},
        {m_in, m_out, "--type=LZW"},
        {"--bogus"},
    };
    // A valid, settled source lies ready, so a driver that polled in spite of its bad arguments
    // would take it away, and the check after the loop would notice.
    putOldFile(m_in + "/doc.FAX", blackWhiteTiff(1));
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto run = apptest::RunDriver(args, m_dir.path());
        EXPECT_EQ(run.exitCode, 2);
        // Standard output is kept for result lines; the usage text belongs on standard error.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: vardale-poll-once"), std::string::npos);
    }
    EXPECT_TRUE(m_dir.exists("in/doc.FAX"));
}

// Covers the three results side by side: 0 for converted, -1 for failed, -2 for left waiting. The
// .txt file holds a valid TIFF but has the wrong suffix, so it must appear in neither output
// stream.
TEST_F(PollOnceTest, OneLinePerSourceWithItsResult)
{
    putOldFile(m_in + "/good.FAX", blackWhiteTiff(3));
    putOldFile(m_in + "/bad.FAX", {'n', 'o', 't', ' ', 't', 'i', 'f', 'f'});
    putOldFile(m_in + "/ignored.txt", blackWhiteTiff(1));
    // The poll has to look at this file within 2 s of the write, so keep slow steps out from
    // between here and the run.
    testsupport::WriteFileBytes(m_in + "/fresh.FAX", blackWhiteTiff(1));  // just written: busy

    const auto run = apptest::RunDriver({m_in, m_out}, m_dir.path());
    // A source failed; standard error says why, and why the other waits.
    EXPECT_EQ(run.exitCode, 1);
    const auto told = sortedLines(run.err);
    // Stops the test here on a wrong count, because the next lines index told[0] and told[1].
    // Sorting puts "failed" before "not taken yet".
    ASSERT_EQ(told.size(), 2u) << run.err;
    // Compares just the start of the line, so further detail after the reason is allowed.
    EXPECT_EQ(told[0].rfind("vardale-poll-once: failed bad.FAX: not a TIFF file", 0), 0u) << told[0];
    EXPECT_EQ(told[1], "vardale-poll-once: not taken yet fresh.FAX: the source was modified less than 2 s ago");
    EXPECT_EQ(sortedLines(run.out), (std::vector<std::string>{"bad.FAX -1", "fresh.FAX -2", "good.FAX 0"}));
    // The failed job leaves nothing in the destination folder.
    EXPECT_EQ(listFolder(m_out), std::set<std::string>{"good.tif"});
    uint16_t compression = 0;
    const auto out = testsupport::ReadFileBytes(m_out + "/good.tif");
    EXPECT_EQ(testsupport::CountPages(out), 3u);
    // Tag 259 is TIFF's Compression, and its value 4 means CCITT Group 4, which is what the driver
    // writes when no --type is given.
    EXPECT_TRUE(testsupport::ReadTagU16(out, 0, 259, compression));
    EXPECT_EQ(compression, 4);
}

// Mixes both ways of giving a value, "--name value" and "--name=value", and values whose case
// differs from the file's suffix: "TIFF" must match scan.tiff. Since the input suffix is replaced
// rather than added to, other.FAX stays untouched.
TEST_F(PollOnceTest, OptionsTakeThePlaceOfTheStoredSettings)
{
    putOldFile(m_in + "/scan.tiff", blackWhiteTiff(2));
    putOldFile(m_in + "/other.FAX", blackWhiteTiff(1));
    const auto run = apptest::RunDriver(
        {m_in, m_out, "--in-suffix", "TIFF", "--out-suffix=pb", "--type", "packbits", "--split", "yes", "--sep", "_p"},
        m_dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "scan.tiff 0\n");
    // A split name is the base, the separator, a three-digit page number from 000 and the suffix:
    // "scan" + "_p" + "001" + ".pb" for the second page.
    EXPECT_EQ(listFolder(m_out), (std::set<std::string>{"scan_p000.pb", "scan_p001.pb"}));
    uint16_t compression = 0;
    EXPECT_TRUE(testsupport::ReadTagU16(testsupport::ReadFileBytes(m_out + "/scan_p001.pb"), 0, 259, compression));
    // 32773 is the TIFF compression value of PackBits. Page index 0 is read because a split output
    // holds a single page.
    EXPECT_EQ(compression, 32773);
    EXPECT_EQ(listFolder(m_in), std::set<std::string>{"other.FAX"});
}

TEST_F(PollOnceTest, AMissingFolderExitsWithOneAndSaysWhich)
{
    putOldFile(m_in + "/doc.FAX", blackWhiteTiff(1));
    const std::string nowhere = m_dir.filePath("nowhere");
    auto run = apptest::RunDriver({nowhere, m_out}, m_dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vardale-poll-once: the collection folder " + nowhere +
                           " is missing; nothing is converted until it can be read\n");
    // The first run polled another folder, so doc.FAX is still there for this one. Here the
    // collection folder can be read, so the source gets its line with -2, and the status is 1
    // because of the missing folder: a waiting source alone gives 0, as in CommandLines.
    run = apptest::RunDriver({m_in, nowhere}, m_dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "doc.FAX -2\n");
    EXPECT_EQ(run.err, "vardale-poll-once: not taken yet doc.FAX: the destination folder is missing or not writable\n"
                       "vardale-poll-once: the destination folder " +
                           nowhere + " is missing; sources wait in the collection folder\n");
    // The driver must not create a missing destination itself.
    EXPECT_FALSE(m_dir.exists("nowhere"));
    EXPECT_TRUE(m_dir.exists("in/doc.FAX"));
}

TEST_F(PollOnceTest, CommandLines)
{
    putOldFile(m_in + "/doc.FAX", blackWhiteTiff(1));
    // The order of the cases matters, as they share one doc.FAX. The last case converts it and
    // thereby removes it, while the settle case just before still needs it; a new case that needs
    // the source goes ahead of the last one.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // the whole of standard output; "*" takes any
        const char* err;  // a text standard error holds; "" means empty
    } cases[] = {
        {"help", {"--help"}, 0, "*", ""},
        {"version", {"--version"}, 0, std::string("vardale-poll-once ") + kVardaleVersion + "\n", ""},
        {"version among other arguments",
         {m_in, m_out, "--version"},
         0,
         std::string("vardale-poll-once ") + kVardaleVersion + "\n",
         ""},
        {"unknown option", {m_in, m_out, "--colour=red"}, 2, "", "unknown option --colour"},
        {"unknown output type", {m_in, m_out, "--type", "JPEG"}, 2, "", "unknown output type JPEG"},
        {"no settle time", {m_in, m_out, "--settle", "0"}, 2, "", "--settle takes whole seconds from 1 to 86400"},
        {"a settle time that is no number", {m_in, m_out, "--settle=2.5"}, 2, "", "--settle takes whole seconds"},
        // The source was modified a minute ago.
        {"a settle time longer than the source's age",
         {m_in, m_out, "--settle", "120", "--verbose"},
         0,
         "doc.FAX -2\n",
         "not taken yet doc.FAX: the source was modified less than 120 s ago"},
        {"output type in any case",
         {m_in, m_out, "--type", "gRoUp3_2D", "--verbose"},
         0,
         "doc.FAX 0\n",
         "] [info] converted doc.FAX: 1 page into doc.tif in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = apptest::RunDriver(c.args, m_dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.out != "*") {
            EXPECT_EQ(run.out, c.out);
        }
        // Searching for an empty text succeeds in any string, so "nothing on standard error" needs
        // a comparison of its own.
        if (*c.err == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
    // The table accepts any output for --help, so its beginning is checked here, and on standard
    // output rather than on standard error as for a usage error.
    EXPECT_EQ(apptest::RunDriver({"--help"}, m_dir.path()).out.rfind("usage: vardale-poll-once", 0), 0u);
}

TEST_F(PollOnceTest, VerboseLogsToStandardErrorAndLeavesStandardOutputAsItIs)
{
    putOldFile(m_in + "/good.FAX", blackWhiteTiff(2));
    putOldFile(m_in + "/bad.FAX", {'n', 'o'});
    testsupport::WriteFileBytes(m_in + "/fresh.FAX", blackWhiteTiff(1));
    const auto run = apptest::RunDriver({m_in, m_out, "--verbose"}, m_dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(sortedLines(run.out), (std::vector<std::string>{"bad.FAX -1", "fresh.FAX -2", "good.FAX 0"}));
    const auto lines = sortedLines(run.err);
    // One line for each of the three sources and a closing summary of those that still fail.
    // Without --verbose the converted line and the summary are absent, as
    // OneLinePerSourceWithItsResult shows.
    ASSERT_EQ(lines.size(), 4u) << run.err;
    // Each log line starts with its time, so the lines are found by the text from the level on
    // instead of by position.
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("] [info] converted good.FAX: 2 pages into good.tif in ")) << run.err;
    EXPECT_TRUE(has("] [error] failed bad.FAX: ")) << run.err;
    EXPECT_TRUE(has("] [info] not taken yet fresh.FAX: the source was modified less than 2 s ago")) << run.err;
    EXPECT_TRUE(has("] [warning] 1 source still fails and stays in the collection folder: bad.FAX")) << run.err;
}

// Each source is exactly one line, whatever its name holds: a line end, an
// escape sequence, C1 controls or bytes that are no UTF-8 are written as \xNN.
TEST_F(PollOnceTest, EveryNameIsOneLine)
{
    // The bytes c2 9b are valid UTF-8 but encode the control U+009B, so both are escaped, whereas
    // c3 a9 is a printable letter and passes unchanged. A lone e9 is no UTF-8. The c1 name is
    // written as two literals because "\x9b2" would be read as one longer hex escape.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"nl\nfake.FAX 0\nx.FAX", "nl\\x0afake.FAX 0\\x0ax.FAX"},
        {"esc\x1b[2J.FAX", "esc\\x1b[2J.FAX"},
        {"c1\xc2\x9b"
         "2J.FAX",
         "c1\\xc2\\x9b2J.FAX"},
        {"latin1\xe9.FAX", "latin1\\xe9.FAX"},
        {"caf\xc3\xa9.FAX", "caf\xc3\xa9.FAX"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Content that is no TIFF makes each source fail, so every expected line ends in -1
        // whatever the name.
        putOldFile(m_in + "/" + c.name, {'n', 'o'});
        expected.push_back(c.shown + " -1");
    }
    std::sort(expected.begin(), expected.end());
    const auto run = apptest::RunDriver({m_in, m_out}, m_dir.path());
    EXPECT_EQ(run.exitCode, 1);
    // If the line ends in the first name were printed raw, a false "fake.FAX 0" would show up as a
    // line of its own and the lists would differ.
    EXPECT_EQ(sortedLines(run.out), expected);
}

// One folder for sources and outputs, with outputs that match the input suffix:
// nothing is taken, nothing deleted, and the driver says why with status 1.
TEST_F(PollOnceTest, OutputsThatWouldBeSourcesAreRefused)
{
    // Kept to compare with the file after each run: the output of letter.tif would be named
    // letter.tif too, so a conversion could write over its own source without changing the
    // folder's listing.
    const auto letter = blackWhiteTiff(3);
    putOldFile(m_in + "/letter.tif", letter);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--in-suffix", "tif", "--out-suffix", "tif"},
          std::vector<std::string>{"--in-suffix", "TIF"}, std::vector<std::string>{"--in-suffix", "*"},
          std::vector<std::string>{"--in-suffix", "tif", "--split", "Yes"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        // The same folder is passed as source and destination. The option sets then make the
        // outputs match the input suffix: given outright, through the default output suffix tif in
        // another case, through "*", or as split pages such as letter.000.tif.
        std::vector<std::string> args{m_in, m_in};
        args.insert(args.end(), options.begin(), options.end());
        const auto run = apptest::RunDriver(args, m_dir.path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("is the collection folder, and its outputs"), std::string::npos) << run.err;
        // Checked within the loop because each option set relies on the source the previous run
        // left.
        EXPECT_EQ(listFolder(m_in), std::set<std::string>{"letter.tif"});
        EXPECT_EQ(testsupport::ReadFileBytes(m_in + "/letter.tif"), letter);
    }
}

// Another user of a shared destination folder (mode 1777) plants empty files under
// the fixed work-file names of earlier versions, which this user cannot remove:
// they get nothing and stay, and the document is converted in work files of its
// job's own, for its owner alone to read.
TEST_F(PollOnceTest, PlantedWorkFilesOfAnotherUserGetNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root";
    const uid_t user = 65534;  // nobody
    const gid_t group = 65534;
    // The second user has to pass through the temporary folder to reach the two folders inside it.
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(m_in.c_str(), user, group), 0);
    ASSERT_EQ(chmod(m_in.c_str(), 0700), 0);
    // In a sticky folder the second user may create files but may not remove or rename those of
    // root, who writes the planted files below.
    ASSERT_EQ(chmod(m_out.c_str(), 01777), 0);
    const auto fax = blackWhiteTiff(2);
    putOldFile(m_in + "/secret.FAX", fax);
    // Changing the owner leaves the modification time alone, so the source still counts as
    // settled.
    ASSERT_EQ(chown((m_in + "/secret.FAX").c_str(), user, group), 0);
    for (const char* workFile : {"a.hot", "b.hot"}) {
        const std::string planted = m_out + "/" + workFile;
        testsupport::WriteFileBytes(planted, {});
        // Anyone may write to the planted files, so a driver that used these names could fill
        // them; their staying empty shows that it did not.
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    }
    const auto run = apptest::RunDriver({m_in, m_out, "--verbose"}, m_dir.path(), user, group);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "secret.FAX 0\n");
    for (const char* workFile : {"a.hot", "b.hot"})
        EXPECT_TRUE(testsupport::ReadFileBytes(m_out + "/" + workFile).empty());
    // The exact listing also shows that the job's own work files are gone once it has ended.
    EXPECT_EQ(listFolder(m_out), (std::set<std::string>{"a.hot", "b.hot", "secret.tif"}));
    struct stat st {};
    ASSERT_EQ(stat((m_out + "/secret.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
}

// Two users share a collection folder with the sticky bit (mode 1777), where only
// a file's owner may delete it: each one's poller takes only its own sources and
// passes over the other's, which it could convert but never delete.
TEST_F(PollOnceTest, InASharedStickyFolderEachPollerTakesOnlyItsOwnSources)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two other users needs root";
    const uid_t alice = 65534;  // nobody
    const uid_t bob = 64999;    // a user id without an account is a user all the same
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    // The destination is sticky as well, so each user's output lands beside the other's without
    // either being able to remove it.
    for (const std::string& folder : {m_in, m_out})
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const auto fax = blackWhiteTiff(3);
    for (const auto& [name, user] : {std::pair{"alice.FAX", alice}, std::pair{"bob.FAX", bob}}) {
        putOldFile(m_in + "/" + name, fax);
        ASSERT_EQ(chown((m_in + "/" + name).c_str(), user, user), 0);
    }
    // Without --verbose too, standard error says why the other's file is left.
    auto run = apptest::RunDriver({m_in, m_out}, m_dir.path(), bob, bob);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A source that is passed over gets no result line, not even -2, and does not turn the status
    // into 1; the reason on standard error is its one trace.
    EXPECT_EQ(run.out, "bob.FAX 0\n");
    EXPECT_EQ(run.err, "vardale-poll-once: passed over alice.FAX: another user's file; in this shared folder only its "
                       "owner may delete it, so it is left to its owner's poller\n");
    EXPECT_EQ(listFolder(m_in), std::set<std::string>{"alice.FAX"});
    EXPECT_EQ(listFolder(m_out), std::set<std::string>{"bob.tif"});

    // The second run shows that alice.FAX was left in a state its owner's poller can still convert
    // and delete.
    run = apptest::RunDriver({m_in, m_out}, m_dir.path(), alice, alice);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "alice.FAX 0\n");
    EXPECT_TRUE(listFolder(m_in).empty());
    struct stat st {};
    ASSERT_EQ(stat((m_out + "/alice.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice);
}

}  // namespace

// Choosing PDF changes the default output suffix from tif to pdf, but a suffix given with
// --out-suffix wins whether it stands before or after --type, and keeps its case.
TEST_F(PollOnceTest, TypePdfTakesPdfAsTheSuffixUnlessOneIsGiven)
{
    const struct {
        // Needs at least two entries in each case, since the trace and the content check below
        // read options[1].
        std::vector<std::string> options;
        std::set<std::string> outputs;
    } cases[] = {
        {{"--type", "PDF"}, {"fax.pdf"}},
        {{"--type=pdf", "--split", "Yes"}, {"fax.000.pdf", "fax.001.pdf"}},
        {{"--out-suffix", "tif", "--type", "PDF"}, {"fax.tif"}},
        {{"--type", "PDF", "--out-suffix=PDF"}, {"fax.PDF"}},
        {{"--type", "Packbits"}, {"fax.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        // Starts each case with an empty destination, so the listing holds that case's outputs
        // alone; the source is written anew because the previous case's conversion removed it.
        fs::remove_all(m_out);
        fs::create_directory(m_out);
        putOldFile(m_in + "/fax.FAX", blackWhiteTiff(2));
        std::vector<std::string> args = {m_in, m_out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = apptest::RunDriver(args, m_dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "fax.FAX 0\n");
        EXPECT_EQ(listFolder(m_out), c.outputs);
        const std::string head = m_dir.readFile("out/" + *c.outputs.begin()).substr(0, 5);
        // Judges the format by the content, not the suffix: with "--out-suffix tif --type PDF" the
        // file is fax.tif yet starts with "%PDF-". Packbits is the one case that must not, and it
        // is told apart by its second option.
        EXPECT_EQ(head == "%PDF-", c.options[1] != "Packbits") << head;
    }
}
