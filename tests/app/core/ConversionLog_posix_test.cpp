// The conversion log's tests that only POSIX systems have: flock, symbolic links and FIFOs, folder permissions.
#include "tests/app/core/LogFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace logtest;

// A name may hold a line break here; its line escapes it.
TEST_F(LogTest, ALineBreakInTheNameIsEscapedInItsLine)
{
    expectOutcomeLine({"a line break in the name", [](LogTest& t) { t.put("two\nlines.FAX", {'x'}); }, std::nullopt,
                       R"(failed two\\x0alines\.FAX: .+; it stays in the collection folder)", LogLevel::Error});
}

TEST_F(LogTest, ASourceLockedByItsWriterWaitsAsHeld)
{
    ConversionJob settled(m_settings, m_files, {}, 2000);
    put("doc.FAX", bilevelTiff(1));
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

// Names with the input suffix that are passed over are told once per name and version.
TEST_F(LogTest, NamesPassedOverAreToldOnce)
{
    const std::string target = m_dir.writeFile("elsewhere.tif", "x");
    ASSERT_EQ(::symlink(target.c_str(), (m_in + "/link.FAX").c_str()), 0);
    ASSERT_EQ(::mkfifo((m_in + "/pipe.FAX").c_str(), 0600), 0);
    std::filesystem::create_directory(m_in + "/folder.FAX");
    put(".hidden.FAX", bilevelTiff(1));
    put("other.txt", bilevelTiff(1));
    auto lines = poll();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "passed over .hidden.FAX: a hidden file; names that begin with a dot are not converted",
                         "passed over folder.FAX: a folder; only regular files are converted",
                         "passed over link.FAX: a symbolic link; only regular files are converted",
                         "passed over pipe.FAX: a FIFO; only regular files are converted",
                     }));
    EXPECT_TRUE(poll().empty());
    // Another version of the same name is told again.
    std::filesystem::remove(m_in + "/link.FAX");
    ASSERT_EQ(::symlink("/nowhere/else", (m_in + "/link.FAX").c_str()), 0);
    EXPECT_EQ(poll(),
              std::vector<std::string>{"passed over link.FAX: a symbolic link; only regular files are converted"});
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(LogTest, AFolderThatCannotBeWrittenIsAProblem)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    ::chmod(m_out.c_str(), 0500);
    const auto lines = poll();
    ::chmod(m_out.c_str(), 0700);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "the destination folder " + m_out + " is not writable; sources wait in the collection folder");
}

}  // namespace
