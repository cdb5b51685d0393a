// Tests of the programs' log: where its file lies, what a line looks like, and that the file is bounded and rotated.
#include "app/programs/ProgramLog.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    // Saves the old value as a string copy before changing anything, since the pointer from getenv
    // may no longer be valid after setenv. No value means the variable is removed, which differs
    // from setting it to an empty text.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Holds the caller's pointer, not a copy, so the name must outlive the object; the tests pass
    // string literals.
    const char* m_name;
    // Stays without a value when the variable was not set, so the destructor removes it again
    // instead of leaving it empty.
    std::optional<std::string> m_old;
};

// An absolute XDG_STATE_HOME wins; unset, empty or relative, it gives way to .local/state under
// HOME. With neither variable the path is empty.
TEST(ProgramLog, TheFileLiesInTheUsersStateFolder)
{
    const struct {
        std::optional<std::string> state, home;
        std::string expected;
    } cases[] = {
        {"/var/lib/me/state", "/home/me", "/var/lib/me/state/vardale/vardale.log"},
        {std::nullopt, "/home/me", "/home/me/.local/state/vardale/vardale.log"},
        {"", "/home/me", "/home/me/.local/state/vardale/vardale.log"},
        // A relative value is to be ignored.
        {"state", "/home/me", "/home/me/.local/state/vardale/vardale.log"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both objects end with the loop's pass, so each case starts from the environment the test
        // program was given.
        ScopedEnv state("XDG_STATE_HOME", c.state);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultLogFilePath(), c.expected);
    }
}

TEST(ProgramLog, LinesCarryTimeAndLevelAndTheTextAsItIs)
{
    TempDir dir;
    const std::string file = dir.filePath("state/vardale/vardale.log");
    {
        // The inner block ends the log's life before the file is read, so the test does not depend
        // on when lines reach the file.
        ProgramLog log("vardale", false, file);
        ASSERT_EQ(log.FileProblem(), "");
        EXPECT_EQ(log.FilePath(), file);
        const LogWriter write = log.Writer();
        // The braces here and the percent sign in the error line would be altered or rejected if
        // the text were used as a format string.
        write(LogLevel::Info, "converted {}.FAX: 1 page");
        write(LogLevel::Warning, "the destination folder /x is missing");
        write(LogLevel::Error, "failed b.FAX: 100% broken");
    }
    // The state folder is made, private to its owner.
    struct stat info {};
    ASSERT_EQ(::stat(dir.filePath("state/vardale").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string text = dir.readFile("state/vardale/vardale.log");
    // The first line spells out the time down to milliseconds; the other two accept any bracketed
    // text there. regex_match must cover the whole file, so an extra line fails too.
    const std::regex expected(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] converted \{\}\.FAX: 1 page\n)"
                              R"(\[[^\]]+\] \[warning\] the destination folder /x is missing\n)"
                              R"(\[[^\]]+\] \[error\] failed b\.FAX: 100% broken\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(ProgramLog, TheFileIsBoundedAndThreeOlderOnesAreKept)
{
    TempDir dir;
    const std::string file = dir.filePath("vardale.log");
    {
        ProgramLog log("vardale", false, file);
        const LogWriter write = log.Writer();
        // The time and level come on top of these 1000 characters, so the loop writes more than
        // five files' worth. Four files may remain, so the oldest lines must have been dropped.
        const std::string line(1000, 'x');
        // Enough for five files' worth.
        for (size_t i = 0; i < 5 * kLogFileBytes / line.size(); ++i)
            write(LogLevel::Info, line);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
        EXPECT_LE(fs::file_size(entry.path()), kLogFileBytes) << entry.path();
    }
    EXPECT_EQ(names, (std::set<std::string>{"vardale.log", "vardale.1.log", "vardale.2.log", "vardale.3.log"}));
}

TEST(ProgramLog, AFileThatCannotBeMadeLeavesStandardErrorAlone)
{
    TempDir dir;
    // A plain file in the place of a folder makes creating the path fail even for root, whom
    // missing permissions would not stop.
    dir.writeFile("blocked", "a file where the folder should be");
    ProgramLog log("vardale", true, dir.filePath("blocked/vardale/vardale.log"));
    EXPECT_NE(log.FileProblem(), "");
    EXPECT_EQ(log.FilePath(), "");
    // Capturing starts after the log is built, so the text found must come from the writer and not
    // from a message about the file.
    testing::internal::CaptureStderr();
    log.Writer()(LogLevel::Info, "still told");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] [info] still told\n"), std::string::npos) << err;
}

}  // namespace
