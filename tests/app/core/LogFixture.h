// The fixture of the conversion log's tests: a poll over real folders whose log lines and notices are kept, with a clock of its own.
#pragma once

#include "app/core/ConversionLog.h"
#include "app/core/Poller.h"

#include "tests/support/TempDir.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace logtest {

using testsupport::TempDir;

inline std::vector<uint8_t> bilevelTiff(uint32_t pages)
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

inline std::vector<uint8_t> lzwTiff()
{
    testsupport::PageSpec p;
    p.width = 16;
    p.height = 2;
    p.compression = 5;
    testsupport::FillPattern(p, [](uint32_t x, uint32_t, uint32_t) { return x & 1u; });
    return testsupport::BuildTiff({p});
}

// A three-page fax whose second page has 199 bytes zeroed in the middle of its
// coded data (Group 4: one strip; Group 3 2D: the second of four strips), which
// libtiff mends as it decodes it.
inline std::vector<uint8_t> damagedFax(uint16_t compression)
{
    testsupport::PageSpec p = testsupport::MakePage(
        1728, 256, 1, 1, 0, compression, [](uint32_t x, uint32_t y, uint32_t) { return (x / 13 + y / 7 + x * y % 5) % 3 == 0; });
    if (compression == 3) {
        p.group3Options = 1;
        p.rowsPerStrip = 64;
    }
    auto file = testsupport::BuildTiff({p, p, p});
    testsupport::ZeroInsideStrip(file, 1, compression == 3 ? 1 : 0, 199);
    return file;
}

// The real file operations, with the copy's result, the folder lock's being
// busy, or the error of a source's rename aside to be deleted, forced when set.
class ForcedCopy : public PlatformFileOperations {
public:
    std::optional<platform::CopyResult> copyResult;
    bool folderBusy = false;
    std::optional<std::error_code> setAsideError;
    FileResult RenameNoReplace(const std::string& source, const std::string& target) override
    {
        if (setAsideError && platform::NameBeforeSetAside(std::filesystem::path(target).filename().string()))
            return FileResult::Failed(*setAsideError);
        return PlatformFileOperations::RenameNoReplace(source, target);
    }
    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override
    {
        return copyResult ? *copyResult : PlatformFileOperations::CopyNoReplace(source, target, minAgeMs);
    }
    FileResult LockFolder(const std::string& folder, platform::FolderLock& lock) override
    {
        return folderBusy ? FileStatus::Busy : PlatformFileOperations::LockFolder(folder, lock);
    }
    FileResult LockFolderShared(const std::string& folder, platform::FolderLock& lock) override
    {
        return folderBusy ? FileStatus::Busy : PlatformFileOperations::LockFolderShared(folder, lock);
    }
};

struct Line {
    LogLevel level;
    std::string text;
};

class LogTest : public ::testing::Test {
public:
    LogTest()
    {
        std::filesystem::create_directory(m_in);
        std::filesystem::create_directory(m_out);
        m_settings.TiffInputDir = m_in;
        m_settings.TiffOutputDir = m_out;
    }

    // One poll with the log; returns the lines it wrote, but the summary of the
    // sources that still fail, which goes to m_summaries.
    std::vector<std::string> poll()
    {
        m_lines.clear();
        m_summaries.clear();
        m_poller.Poll();
        std::vector<std::string> texts;
        for (auto it = m_lines.begin(); it != m_lines.end();) {
            if (std::regex_search(it->text, std::regex("^\\d+ sources? still fails? "))) {
                m_summaries.push_back(it->text);
                it = m_lines.erase(it);
                continue;
            }
            texts.push_back(it->text);
            ++it;
        }
        return texts;
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        testsupport::WriteFileBytes(m_in + "/" + name, bytes);
    }

    // One source put by setUp and its job: the outcome's line, as the log writes it.
    struct OutcomeLineCase {
        const char* name;
        std::function<void(LogTest&)> setUp;  // puts one source and whatever else the case needs
        std::optional<platform::CopyResult> copy;
        const char* pattern;  // the whole line
        LogLevel level;
    };
    void expectOutcomeLine(const OutcomeLineCase& c)
    {
        SCOPED_TRACE(c.name);
        LogTest& t = *this;
        std::filesystem::remove_all(m_in);
        std::filesystem::remove_all(m_out);
        std::filesystem::create_directory(m_in);
        std::filesystem::create_directory(m_out);
        m_settings = DefaultSettings();
        m_settings.TiffInputDir = m_in;
        m_settings.TiffOutputDir = m_out;
        m_files.copyResult = c.copy;
        m_files.folderBusy = false;
        c.setUp(t);
        // The one source the case put there.
        m_job.ConvertFile(std::filesystem::directory_iterator(m_in)->path().filename().string());
        const std::string line = DescribeOutcome(m_job.LastOutcome());
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
        m_lines.clear();
        m_log.JobDone(m_job.LastOutcome());
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_EQ(m_lines[0].text, line);
        EXPECT_EQ(m_lines[0].level, c.level);
    }

    TempDir m_dir;
    std::string m_in = m_dir.filePath("in");
    std::string m_out = m_dir.filePath("out");
    ConverterSettings m_settings = DefaultSettings();
    ForcedCopy m_files;
    ConversionJob m_job{m_settings, m_files, {}, 0};
    std::vector<Line> m_lines;
    std::vector<std::string> m_summaries;
    int64_t m_nowMs = 0;
    std::vector<Notice> m_notices;
    ConversionLog m_log{[this](LogLevel level, const std::string& text) {
                            m_lines.push_back({level, text});
                        },
                        [this](const Notice& n) { m_notices.push_back(n); }, "/state/vardale/vardale.log"};
    Poller m_poller{m_settings, m_job, {}, &m_log};
    bool m_clockSet = [this] {
        m_log.SetClock([this] { return m_nowMs; });
        return true;
    }();
};

}  // namespace logtest
