// The fixtures of the job's and the poll's tests: real collection and destination folders in a
// temporary directory, generated sources, the real file operations with a log and switches, and
// the case checks that the tests of every system share.
#pragma once

#include "app/core/ConversionJob.h"
#include "app/core/FileOperations.h"
#include "app/core/Poller.h"
#include "platform/FolderLock.h"

#include "tests/support/FileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace jobtest {

namespace fs = std::filesystem;
using testsupport::BuildTiff;
using testsupport::PageSpec;
using testsupport::TempDir;

constexpr uint32_t kTagCompression = 259;

enum class PageKind { BlackWhite, Gray, Color, BlackWhiteLzw };

// A page whose pixels tell its index apart from every other index below 2^16.
inline PageSpec makePage(PageKind kind, uint32_t index)
{
    switch (kind) {
    case PageKind::Gray:
        return testsupport::MakePage(
            16, 4, 8, 1, 1, 1, [index](uint32_t x, uint32_t y, uint32_t) { return (x * 16 + y * 3 + index) & 0xFFu; });
    case PageKind::Color:
        return testsupport::MakePage(16, 4, 8, 3, 2, 1, [index](uint32_t x, uint32_t y, uint32_t s) {
            return (x * 16 + y * 3 + s * 70 + index) & 0xFFu;
        });
    case PageKind::BlackWhite:
    case PageKind::BlackWhiteLzw:
        break;
    }
    return testsupport::MakePage(16, 4, 1, 1, 0, kind == PageKind::BlackWhiteLzw ? 5 : 1,
                                 [index](uint32_t x, uint32_t y, uint32_t) { return ((index + y) >> x) & 1u; });
}

inline std::vector<uint8_t> makeTiff(uint32_t pageCount, PageKind kind = PageKind::BlackWhite)
{
    std::vector<PageSpec> pages;
    for (uint32_t i = 0; i < pageCount; ++i)
        pages.push_back(makePage(kind, i));
    return BuildTiff(pages);
}

inline std::vector<uint32_t> rgba(const std::vector<uint8_t>& tiff, uint32_t index)
{
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!testsupport::DecodeRgba(tiff, index, width, height, pixels))
        return {};
    return pixels;
}

// Page outIndex of output shows the same pixels as page sourceIndex of source,
// both decoded by libtiff, and is stored with the given compression.
inline void expectPage(const std::vector<uint8_t>& output, uint32_t outIndex, const std::vector<uint8_t>& source,
                       uint32_t sourceIndex, uint16_t compression)
{
    SCOPED_TRACE("output page " + std::to_string(outIndex) + ", source page " + std::to_string(sourceIndex));
    const auto expected = rgba(source, sourceIndex);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rgba(output, outIndex), expected);
    uint16_t stored = 0;
    EXPECT_TRUE(testsupport::ReadTagU16(output, outIndex, kTagCompression, stored));
    EXPECT_EQ(stored, compression);
}

// The names in a folder but the lock file, which stays once a job has run.
inline std::set<std::string> listFolder(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    names.erase(platform::kFolderLockName);
    return names;
}

inline std::string pageName(const std::string& base, const std::string& sep, int index, const std::string& suffix)
{
    char number[16];
    std::snprintf(number, sizeof number, "%03d", index);
    return base + sep + number + "." + suffix;
}

// A name as the tests show it: a job's work files as "work.in" and "work.out",
// a claim as "claim" ("claiming" while it is written), every other name as it is.
inline std::string shownName(const std::string& name)
{
    const std::string work = kWorkPrefix;
    if (name.compare(0, work.size(), work) == 0) {
        const size_t dot = name.rfind('.');
        return "work" + name.substr(dot);
    }
    if (name.compare(0, std::string(kClaimPrefix).size(), kClaimPrefix) == 0)
        return "claim";
    if (name.compare(0, std::string(kMakingPrefix).size(), kMakingPrefix) == 0)
        return "claiming";
    return name;
}

// The names in a folder but the lock file, a job's private names shown as shownName does.
inline std::set<std::string> listShown(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(shownName(entry.path().filename().string()));
    names.erase(platform::kFolderLockName);
    return names;
}

// The real file operations with a log of what the job did and switches that
// make single operations fail.
class ScriptedFiles : public PlatformFileOperations {
public:
    std::vector<std::string> log;
    std::function<void(const std::string& entry)> onEach;  // at every entry of the log, before the operation
    std::function<bool(const std::string& target)> renameFails;
    bool syncFolderFails = false;
    bool commitFails = false;
    std::set<std::string> deletionsSkipped;  // names whose deletion does nothing
    std::function<void()> afterCopy;
    std::function<void(const std::string& entry)> afterSetAside;  // once a source is set aside to be deleted
    bool toDisk = true;  // false: flushes stop at the operating system (for tests of many jobs)
    // The copy sees no writer and no age (as for a file on a share written from
    // another host): only a watch of the folder can hold the source back.
    bool blindCopy = false;

    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override
    {
        record("copy " + name(target));
        const auto result = PlatformFileOperations::CopyNoReplace(source, target, blindCopy ? 0 : minAgeMs);
        if (afterCopy)
            afterCopy();
        return result;
    }
    FileResult RenameNoReplace(const std::string& source, const std::string& target) override
    {
        // A source set aside to be deleted has a name of its own each time.
        const bool setAside = platform::NameBeforeSetAside(name(target)).has_value();
        if (setAside)
            record("set aside " + name(source));
        else
            record("rename " + name(source) + " " + name(target));
        if (renameFails && renameFails(target))
            return FileResult::Failed();
        const FileResult result = PlatformFileOperations::RenameNoReplace(source, target);
        if (setAside && result && afterSetAside)
            afterSetAside(name(source));
        return result;
    }
    FileResult Delete(const std::string& path) override
    {
        const auto before = platform::NameBeforeSetAside(name(path));
        const std::string shown = before ? "set-aside " + *before : name(path);
        record("delete " + shown);
        if (deletionsSkipped.count(shown))
            return FileResult::Failed();
        return PlatformFileOperations::Delete(path);
    }
    FileResult SyncFolder(const std::string& folder) override
    {
        record("syncfolder");
        if (syncFolderFails)
            return FileResult::Failed();
        return toDisk ? PlatformFileOperations::SyncFolder(folder) : FileResult::Done();
    }
    FileResult Hold(const std::string& path, platform::FileHold& hold) override
    {
        record("hold " + name(path));
        return PlatformFileOperations::Hold(path, hold);
    }
    FileResult LockFolder(const std::string& folder, platform::FolderLock& lock) override
    {
        record("lock");
        return PlatformFileOperations::LockFolder(folder, lock);
    }
    FileResult LockFolderShared(const std::string& folder, platform::FolderLock& lock) override
    {
        record("lock");
        return PlatformFileOperations::LockFolderShared(folder, lock);
    }
    Found<std::unique_ptr<TFileStream>> CreateNew(const std::string& path) override
    {
        record("create " + name(path));
        return PlatformFileOperations::CreateNew(path);
    }
    void CommitOutput(TFileStream& output) override
    {
        record("commit");
        if (commitFails)
            throw EStreamError("fsync failed");
        if (toDisk)
            PlatformFileOperations::CommitOutput(output);
        else
            output.FlushBuffer();
    }

private:
    void record(const std::string& entry)
    {
        log.push_back(entry);
        if (onEach)
            onEach(entry);
    }
    // The bare name, a job's private names shown without their tags: "work.in",
    // "work.out", "claim".
    static std::string name(const std::string& path) { return shownName(fs::path(path).filename().string()); }
};

class JobTest : public ::testing::Test {
protected:
    JobTest()
    {
        fs::create_directory(m_inDir);
        fs::create_directory(m_outDir);
        m_settings = DefaultSettings();
        m_settings.TiffInputDir = m_inDir;
        m_settings.TiffOutputDir = m_outDir;
    }

    void setOutputType(const std::string& type)
    {
        m_settings.TiffOutputType = type;
        m_settings.Compression = OutputTypeToCompression(type);
    }
    void setSplit(bool split)
    {
        m_settings.MultiPages = split ? "Yes" : "No";
        m_settings.SplitPages = split;
    }

    std::string inPath(const std::string& name) const { return m_inDir + "/" + name; }
    std::string outPath(const std::string& name) const { return m_outDir + "/" + name; }

    // Writes a source and dates it back beyond the settle time.
    std::vector<uint8_t> putSource(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        testsupport::WriteFileBytes(inPath(name), bytes);
        backdate(inPath(name));
        return bytes;
    }
    static void backdate(const std::string& path) { ASSERT_TRUE(testsupport::SetModifiedTime(path, -60)); }

    // Every source here is dated back, so the busy-source guard runs as in the program.
    int convert(const std::string& name, int64_t settleMs = kSettleMs)
    {
        ConversionJob job(
            m_settings, m_files, [this] { ++m_beeps; }, settleMs);
        return job.ConvertFile(name);
    }

    // One poll; the results in the order of the jobs.
    std::vector<std::pair<std::string, int>> poll(std::function<void()> betweenJobs = {})
    {
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        std::vector<std::pair<std::string, int>> results;
        PollHooks hooks;
        hooks.jobDone = [&](const std::string& name, int result) { results.emplace_back(name, result); };
        hooks.processMessages = std::move(betweenJobs);
        Poller poller(m_settings, job, std::move(hooks));
        EXPECT_TRUE(poller.Poll());
        return results;
    }

    std::vector<uint8_t> output(const std::string& name) const { return testsupport::ReadFileBytes(outPath(name)); }

    // The names a source's outputs get from the settings.
    struct OutputNamesCase {
        const char* source;
        bool split;
        const char* separator;
        const char* suffix;
        std::set<std::string> outputs;
    };
    void expectOutputNames(const OutputNamesCase& c)
    {
        SCOPED_TRACE(c.source + std::string(c.split ? " split" : " whole"));
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        m_settings.SinglePageSep = c.separator;
        m_settings.OutputSuffix = c.suffix;
        putSource(c.source, makeTiff(2));
        EXPECT_EQ(convert(c.source), 0);
        EXPECT_EQ(listFolder(dir.path()), c.outputs);
        EXPECT_FALSE(m_root.exists(std::string("in/") + c.source));
    }

    // A job whose output name is taken or cannot be given: -1 with a beep, the
    // source and the file at the taken name unchanged.
    struct RefusedNameCase {
        const char* name;
        std::string source;
        bool split;
        std::string separator;
        std::string suffix;
        std::string taken;  // an existing output file, kept unchanged; "link:NAME" a dangling symbolic link
        std::set<std::string> outputsAfter;
    };
    void expectNameRefused(const RefusedNameCase& c)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        m_settings.SinglePageSep = c.separator;
        m_settings.OutputSuffix = c.suffix;
        if (c.taken.rfind("link:", 0) == 0)
            fs::create_symlink("/nonexistent/target", dir.filePath(c.taken.substr(5)));
        else if (!c.taken.empty())
            dir.writeFile(c.taken, "keep me");
        m_beeps = 0;
        const auto source = putSource(c.source, makeTiff(3));
        EXPECT_EQ(convert(c.source), -1);
        EXPECT_EQ(m_beeps, 1);
        EXPECT_EQ(testsupport::ReadFileBytes(inPath(c.source)), source);
        EXPECT_EQ(listFolder(dir.path()), c.outputsAfter);
        if (!c.taken.empty() && c.taken.rfind("link:", 0) != 0) {
            EXPECT_EQ(dir.readFile(c.taken), "keep me");
        }
        fs::remove(inPath(c.source));
    }

    // A final name taken by anything but the pages just written: -1, that file
    // stays exactly as it is, and the job's work files are gone.
    struct TakenNameCase {
        const char* name;
        bool split;
        const char* taken;
        fs::file_type kind;            // regular, symlink (to a file with the content), directory, fifo
        std::vector<uint8_t> content;  // of the file, or of the link's target
    };
    // make puts what the case names at the taken path where the file system's
    // portable calls cannot (a fifo).
    void expectTakenNameKept(const TakenNameCase& c, const std::function<void(const std::string& path)>& make = {})
    {
        SCOPED_TRACE(c.name);
        const auto source = makeTiff(3);
        TempDir dir;
        m_settings.TiffOutputDir = dir.path();
        setSplit(c.split);
        const std::string taken = dir.filePath(c.taken);
        const std::string target = m_root.filePath("target.tif");
        if (make) {
            make(taken);
        } else if (c.kind == fs::file_type::regular) {
            testsupport::WriteFileBytes(taken, c.content);
        } else if (c.kind == fs::file_type::symlink) {
            testsupport::WriteFileBytes(target, c.content);
            fs::create_symlink(target, taken);
        } else {
            ASSERT_EQ(c.kind, fs::file_type::directory);
            fs::create_directory(taken);
        }
        m_beeps = 0;
        putSource("doc.FAX", source);
        ConversionJob job(m_settings, m_files, [this] { ++m_beeps; });
        EXPECT_EQ(job.ConvertFile("doc.FAX"), -1);
        EXPECT_EQ(m_beeps, 1);
        EXPECT_NE(job.LastOutcome().reason.find(c.taken), std::string::npos) << job.LastOutcome().reason;
        EXPECT_EQ(testsupport::ReadFileBytes(inPath("doc.FAX")), source);

        ASSERT_EQ(fs::symlink_status(taken).type(), c.kind);
        if (c.kind == fs::file_type::regular) {
            EXPECT_EQ(testsupport::ReadFileBytes(taken), c.content);
        } else if (c.kind == fs::file_type::symlink) {
            EXPECT_EQ(fs::read_symlink(taken).string(), target);
            EXPECT_EQ(testsupport::ReadFileBytes(target), c.content);
        }
        for (const std::string& name : listShown(dir.path()))
            EXPECT_EQ(name.rfind("work.", 0), std::string::npos) << name;
        EXPECT_EQ(listShown(m_inDir), std::set<std::string>{"doc.FAX"});
        fs::remove(inPath("doc.FAX"));
    }

    // The destination folder is the collection folder and outputs would match the
    // input suffix: nothing is taken, so no output lands on its own source and no
    // output becomes a source of its own.
    struct OutputsAsSourcesCase {
        const char* name;
        const char* inSuffix;
        const char* outSuffix;
        bool split;
        std::string outDir;  // the collection folder through some path, or another folder
        bool problem;
    };
    void expectOutputsAsSourcesStopped(const OutputsAsSourcesCase& c)
    {
        SCOPED_TRACE(c.name);
        m_settings.TiffInputSuffix = c.inSuffix;
        m_settings.OutputSuffix = c.outSuffix;
        m_settings.TiffOutputDir = c.outDir;
        setSplit(c.split);
        EXPECT_EQ(OutputsTakenAsSources(m_settings), c.problem);
        if (!c.problem)
            return;
        const std::string sourceName = std::string("letter.") + (std::string(c.inSuffix) == "*"     ? "tif"
                                                                 : std::string(c.inSuffix) == "t?f" ? "tif"
                                                                                                    : c.inSuffix);
        const auto source = putSource(sourceName, makeTiff(3));
        for (int round = 0; round < 3; ++round)
            EXPECT_TRUE(poll().empty());
        EXPECT_EQ(listFolder(m_inDir), std::set<std::string>{sourceName});
        EXPECT_EQ(testsupport::ReadFileBytes(inPath(sourceName)), source);
        EXPECT_EQ(m_beeps, 0);
        fs::remove(inPath(sourceName));
    }

    TempDir m_root;
    std::string m_inDir = m_root.filePath("in");
    std::string m_outDir = m_root.filePath("out");
    ConverterSettings m_settings;
    ScriptedFiles m_files;
    int m_beeps = 0;
};

// A source of one bilevel page.
inline std::vector<uint8_t> onePage()
{
    return testsupport::BuildTiff(
        {testsupport::MakePage(16, 4, 1, 1, 0, 1, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) & 1u; })});
}

using Results = std::vector<std::pair<std::string, int>>;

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
        ASSERT_TRUE(testsupport::SetModifiedTime(inPath(name), -60));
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

}  // namespace jobtest
