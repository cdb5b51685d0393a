// The conversion log's tests that only POSIX systems have: flock, symbolic links and FIFOs, folder permissions.
#include "tests/app/core/FuseView.h"
#include "tests/app/core/LogFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace logtest;

// A name may hold a line break here; its line escapes it.
TEST_F(LogTest, ALineBreakInTheNameIsEscapedInItsLine)
{
    expectOutcomeLine({"a line break in the name", [](LogTest& t) { t.put("two\nlines.FAX", {'x'}); }, std::nullopt,
                       R"(failed two\\x0alines\.FAX: .+; it stays in the collection folder)", LogLevel::Error});
    // The same characters written out in the name show apart from the line break.
    expectOutcomeLine({"a backslash in the name", [](LogTest& t) { t.put("two\\x0alines.FAX", {'x'}); },
                       std::nullopt, R"(failed two\\x5cx0alines\.FAX: .+; it stays in the collection folder)",
                       LogLevel::Error});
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

// The program's own hidden files (a claim of another host's job, the name of a
// long source set aside) match any suffix but are never told as passed over.
TEST_F(LogTest, TheProgramsOwnFilesAreNeverToldAsPassedOver)
{
    m_settings.TiffInputSuffix = "*";
    const std::string owner = JobTag{JobTag::Next().host ^ 1u, 1u, 1u}.Text() + "\nx.FAX\n";
    m_dir.writeFile("in/" + ClaimName("x.FAX"), owner);
    m_dir.writeFile("in/.vardale-name.0123456789abcdef", "x.FAX");
    EXPECT_TRUE(poll().empty());
    put(".hidden.FAX", bilevelTiff(1));
    EXPECT_EQ(poll(), (std::vector<std::string>{
                          "passed over .hidden.FAX: a hidden file; names that begin with a dot are not converted"}));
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

// A collection folder this poller cannot write (a read-only view as root, who
// may write any folder otherwise; its permissions as anyone else): its sources
// are converted and stay, each told once with the system's reason, and the
// folder's problem is told when it begins and when it ends.
TEST_F(LogTest, ACollectionFolderThatCannotBeWrittenIsToldAndStillConverted)
{
    const std::string viewDir = m_dir.filePath("view");
    std::filesystem::create_directory(viewDir);
    std::unique_ptr<jobtest::FuseView> view;
    if (::geteuid() == 0) {
        view = std::make_unique<jobtest::FuseView>(m_in, viewDir, "-o ro");
        if (!view->Mounted())
            GTEST_SKIP() << "no read-only view of a folder for root: " << view->WhyNot();
        m_settings.TiffInputDir = viewDir;
    } else {
        ASSERT_EQ(::chmod(m_in.c_str(), 0555), 0);
    }
    const std::string collection = m_settings.TiffInputDir;
    put("doc.FAX", bilevelTiff(1));
    const auto withoutTimes = [](const std::vector<std::string>& lines) {
        std::vector<std::string> texts;
        for (const std::string& line : lines)
            texts.push_back(std::regex_replace(line, std::regex(" in \\d+ ms$"), ""));
        return texts;
    };
    const std::string reason = view ? std::strerror(EROFS) : std::strerror(EACCES);
    EXPECT_EQ(withoutTimes(poll()),
              (std::vector<std::string>{
                  "the collection folder " + collection +
                      " is not writable; sources are converted but stay there, and are converted again at every poll",
                  "converted doc.FAX: 1 page into doc.tif",
                  "not deleted doc.FAX: " + reason + "; it was converted and stays in the collection folder",
              }));
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(withoutTimes(poll()), std::vector<std::string>{"converted doc.FAX: 1 page into doc.tif"});
    EXPECT_TRUE(std::filesystem::exists(m_in + "/doc.FAX"));

    view.reset();
    ::chmod(m_in.c_str(), 0755);
    m_settings.TiffInputDir = m_in;
    EXPECT_EQ(withoutTimes(poll()), (std::vector<std::string>{
                                        "the collection folder " + m_in +
                                            " is writable again; converted sources are deleted",
                                        "converted doc.FAX: 1 page into doc.tif",
                                    }));
    EXPECT_FALSE(std::filesystem::exists(m_in + "/doc.FAX"));
}

}  // namespace

namespace {

using namespace logtest;

// A destination whose disk fills up while the output is written (a tmpfs with
// room for the copy of the source and not for the output as well): the
// stream's failure carries the system's reason, and the log tells a full disk
// by that reason, whatever words its message has: the last buffer's flush
// names the reason, a write that finds the disk full on the way does not, nor
// does libtiff when a TIFF page cannot be written.
TEST_F(LogTest, ADestinationThatFillsUpIsAFullDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const struct {
        const char* name;
        uint32_t side;     // of a square page of grey noise, stored plainly
        const char* size;  // of the destination's file system
        const char* reason;
        const char* type;
        const char* suffix;
    } cases[] = {
        {"full at the last flush", 224, "96k", R"(Cannot write to ".*/\.vardale-work\.[0-9a-f]{24}\.out"\. No space left on device)", "PDF", "pdf"},
        {"full on the way", 512, "384k", "Stream write error", "PDF", "pdf"},
        // libtiff meets the short write and fails the page in its own words.
        {"full on the way to a TIFF", 512, "384k", "ETiffError TIFFWrite(ScanLine|Directory)", "None", "tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_in);
        std::filesystem::create_directory(m_in);
        if (std::system(("mount -t tmpfs -o size=" + std::string(c.size) + " vardale-test '" + m_out + "' 2>/dev/null")
                            .c_str()) != 0)
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        // Noise: its PDF (Flate) is as large as the source.
        uint32_t seed = 12345;
        const auto noise = [&seed](uint32_t, uint32_t, uint32_t) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) & 0xFFu;
        };
        put("grey.FAX", testsupport::BuildTiff({testsupport::MakePage(c.side, c.side, 8, 1, 1, 1, noise)}));
        m_settings.TiffOutputType = c.type;
        m_settings.OutputSuffix = c.suffix;
        DeriveSettings(m_settings);

        EXPECT_EQ(m_job.ConvertFile("grey.FAX"), -1);
        const JobOutcome& o = m_job.LastOutcome();
        EXPECT_TRUE(std::regex_match(o.reason, std::regex(c.reason))) << o.reason;
        EXPECT_EQ(DescribeFailureBriefly(o), "the destination disk is full");
        EXPECT_EQ(DescribeOutcome(o), "failed grey.FAX: the destination disk is full (" + o.reason +
                                          "); it stays in the collection folder");
        EXPECT_EQ(std::system(("umount '" + m_out + "'").c_str()), 0);
    }
}

}  // namespace
