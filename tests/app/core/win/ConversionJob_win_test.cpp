// The job's tests that only Windows has: sources another holder keeps open, names beyond ASCII through the wide calls.
#include "tests/app/core/JobFixture.h"
#include "tests/support/win/WinFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace jobtest;
namespace win = testsupport::win;

// A fax program that still receives a source holds it open: whatever it shares,
// the job's copy (which shares reading only) cannot open the file, so the source
// waits untouched and converts once the holder closes it.
TEST_F(JobTest, ASourceHeldOpenByItsWriterIsTakenOnceReleased)
{
    const struct {
        const char* name;
        uint32_t access;
        uint32_t share;
    } cases[] = {
        {"written, nothing shared", win::Read | win::Write, win::ShareNone},
        {"written, reading shared", win::Write, win::ShareRead},
        {"written, everything shared", win::Write, win::ShareRead | win::ShareWrite | win::ShareDelete},
        {"read, nothing shared", win::Read, win::ShareNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = putSource("busy.FAX", makeTiff(2));
        auto holder = win::HoldOpen(inPath("busy.FAX"), c.access, c.share);
        ASSERT_TRUE(holder);
        m_beeps = 0;
        EXPECT_EQ(poll(), (Results{{"busy.FAX", -2}}));
        EXPECT_EQ(m_beeps, 0);
        ConversionJob job(m_settings, m_files, {});
        EXPECT_EQ(job.ConvertFile("busy.FAX"), -2);
        EXPECT_EQ(job.LastOutcome().reason, "the source is held by another process");
        EXPECT_TRUE(listFolder(m_outDir).empty());

        holder.reset();
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("busy.FAX")), source);
        EXPECT_EQ(poll(), (Results{{"busy.FAX", 0}}));
        EXPECT_EQ(testsupport::CountPages(output("busy.tif")), 2u);
        EXPECT_FALSE(m_root.exists("in/busy.FAX"));
        fs::remove(outPath("busy.tif"));
    }
}

// Windows drops the dots at the end of a name, so an empty suffix gives the bare name.
TEST_F(JobTest, AnEmptySuffixGivesTheNameWithoutItsDot)
{
    expectOutputNames({"fax1.FAX", false, ".", "", {"fax1"}});
}

// Names and folders beyond ASCII reach the system whole, as UTF-16, in both modes.
TEST_F(JobTest, NamesBeyondAsciiConvert)
{
    const std::string folder = m_root.filePath("Ausgänge €");
    fs::create_directory(testsupport::NativePath(folder));
    m_settings.TiffOutputDir = folder;
    const std::string name = "Fäx ünïcödé € 日本.FAX";
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        setSplit(split);
        const auto source = putSource(name, makeTiff(2));
        EXPECT_EQ(poll(), (Results{{name, 0}}));
        EXPECT_FALSE(m_root.exists("in/" + name));
        const std::set<std::string> expected =
            split ? std::set<std::string>{"Fäx ünïcödé € 日本.000.tif", "Fäx ünïcödé € 日本.001.tif"}
                  : std::set<std::string>{"Fäx ünïcödé € 日本.tif"};
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(testsupport::NativePath(folder))) {
            const auto utf8 = entry.path().filename().u8string();
            names.insert(std::string(utf8.begin(), utf8.end()));
        }
        names.erase(platform::kFolderLockName);
        EXPECT_EQ(names, expected);
        const auto out = testsupport::ReadFileBytes(folder + "\\" + *expected.begin());
        expectPage(out, 0, source, 0, 4);
        for (const auto& n : expected)
            fs::remove(testsupport::NativePath(folder + "\\" + n));
    }
}

// Folders deeper than MAX_PATH, also named with forward slashes, "." and "..":
// the job reaches them through the long form of their paths, in both modes. Wine
// has no MAX_PATH limit of its own: there this shows that every call of the job
// takes the long form.
TEST_F(JobTest, FoldersBeyondMaxPathConvert)
{
    std::string deep = m_root.path();
    for (char level = 'a'; deep.size() < 320; ++level)
        deep += "\\" + std::string(50, level);
    const std::string in = deep + "\\in", out = deep + "\\out";
    fs::create_directories(testsupport::NativePath(in));
    fs::create_directories(testsupport::NativePath(out));
    m_settings.TiffInputDir = in;
    const struct {
        const char* name;
        std::string outDir;
        bool split;
        std::set<std::string> outputs;
    } cases[] = {
        {"whole", out, false, {"doc.tif"}},
        {"split, through / . and ..", deep + "/in/../out/.", true, {"doc.000.tif", "doc.001.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings.TiffOutputDir = c.outDir;
        setSplit(c.split);
        const auto source = makeTiff(2);
        testsupport::WriteFileBytes(in + "\\doc.FAX", source);
        backdate(in + "\\doc.FAX");
        EXPECT_EQ(poll(), (Results{{"doc.FAX", 0}}));
        EXPECT_FALSE(fs::exists(testsupport::NativePath(in + "\\doc.FAX")));
        auto names = win::NamesIn(out);
        names.erase(platform::kFolderLockName);
        EXPECT_EQ(names, c.outputs);
        expectPage(testsupport::ReadFileBytes(out + "\\" + *c.outputs.begin()), 0, source, 0, 4);
        for (const auto& name : c.outputs)
            fs::remove(testsupport::NativePath(out + "\\" + name));
    }
    EXPECT_EQ(m_beeps, 0);
}

// Windows deletes no read-only file: a read-only source converts, and stays in
// the collection folder; the next job finds its pages under the output name,
// takes them as done and writes nothing twice.
TEST_F(JobTest, AReadOnlySourceConvertsAndStays)
{
    const auto source = putSource("kept.FAX", makeTiff(2));
    ASSERT_TRUE(win::SetAttributes(inPath("kept.FAX"), win::ReadOnly));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("poll " + std::to_string(round + 1));
        EXPECT_EQ(poll(), (Results{{"kept.FAX", 0}}));
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("kept.FAX")), source);
        EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{"kept.tif"});
        expectPage(output("kept.tif"), 1, source, 1, 4);
    }
    EXPECT_EQ(m_beeps, 0);
    win::SetAttributes(inPath("kept.FAX"), win::Normal);
}

// A final name that already holds the source's pages counts as done, and the
// source goes, also when nothing may write that file now: marked read-only, or
// held by a reader that shares it with no writer. Windows flushes a file only
// through a handle that may write; such a file was written long enough ago for
// the system to have put it on disk. Written a moment ago, it fails for now.
TEST_F(JobTest, AFinalNameWithTheSamePagesThatNothingMayWriteCountsAsDone)
{
    const struct {
        const char* name;
        uint32_t attributes;
        uint32_t readerShare;  // a reader holding the output with this share mode, or none
        int ageSeconds;        // the output's last write this long before the job
        int result;
    } cases[] = {
        {"read-only", win::ReadOnly, ~0u, 3600, 0},
        {"held by a reader that shares reading only", win::Normal, win::ShareRead, 3600, 0},
        {"held by a reader that shares everything", win::Normal, win::ShareRead | win::ShareWrite | win::ShareDelete, 0,
         0},
        {"held by a reader that shares reading only, written a moment ago", win::Normal, win::ShareRead, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = putSource("doc.FAX", makeTiff(2));
        ASSERT_EQ(poll(), (Results{{"doc.FAX", 0}}));
        const auto written = output("doc.tif");
        putSource("doc.FAX", source);
        ASSERT_TRUE(testsupport::SetModifiedTime(outPath("doc.tif"), -c.ageSeconds));
        ASSERT_TRUE(win::SetAttributes(outPath("doc.tif"), c.attributes));
        std::shared_ptr<void> reader;
        if (c.readerShare != ~0u) {
            reader = win::HoldOpen(outPath("doc.tif"), win::Read, c.readerShare);
            ASSERT_TRUE(reader);
        }
        m_beeps = 0;
        EXPECT_EQ(poll(), (Results{{"doc.FAX", c.result}}));
        EXPECT_EQ(m_root.exists("in/doc.FAX"), c.result != 0);
        // A failed job leaves its work files for the next one.
        if (c.result == 0) {
            EXPECT_EQ(listFolder(m_outDir), std::set<std::string>{"doc.tif"});
        }
        EXPECT_EQ(output("doc.tif"), written);
        EXPECT_EQ(m_beeps, c.result == 0 ? 0 : 1);
        reader.reset();
        win::SetAttributes(outPath("doc.tif"), win::Normal);
        for (const std::string& name : listFolder(m_outDir))
            fs::remove(outPath(name));
        fs::remove(inPath("doc.FAX"));
    }
}

}  // namespace
