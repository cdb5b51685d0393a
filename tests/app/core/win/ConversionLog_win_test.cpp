// The conversion log's tests that only Windows has: a source held open by its writer, names passed over for their attributes.
#include "tests/app/core/LogFixture.h"

#include "tests/support/FileSystem.h"
#include "tests/support/win/WinFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace logtest;
namespace win = testsupport::win;

TEST_F(LogTest, ASourceHeldOpenByItsWriterWaitsAsHeld)
{
    ConversionJob settled(m_settings, m_files, {}, 2000);
    put("doc.FAX", bilevelTiff(1));
    ASSERT_TRUE(testsupport::SetModifiedTime(m_in + "\\doc.FAX", -60));
    {
        const auto writer = win::HoldOpen(m_in + "\\doc.FAX", win::Write, win::ShareRead);
        ASSERT_TRUE(writer);
        EXPECT_EQ(settled.ConvertFile("doc.FAX"), -2);
    }
    EXPECT_EQ(DescribeOutcome(settled.LastOutcome()), "not taken yet doc.FAX: the source is held by another process");
}

TEST_F(LogTest, NamesPassedOverAreToldOnceOnWindows)
{
    std::filesystem::create_directory(m_in + "\\folder.FAX");
    put(".hidden.FAX", bilevelTiff(1));
    put("system.FAX", bilevelTiff(1));
    ASSERT_TRUE(win::SetAttributes(m_in + "\\system.FAX", win::System));
    put("marked.FAX", bilevelTiff(1));
    ASSERT_TRUE(win::SetAttributes(m_in + "\\marked.FAX", win::Hidden));
    std::filesystem::create_directory(m_in + "\\.folder.FAX");
    put("other.txt", bilevelTiff(1));
    auto lines = poll();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "passed over .folder.FAX: a hidden file; names that begin with a dot are not converted",
                  "passed over .hidden.FAX: a hidden file; names that begin with a dot are not converted",
                  "passed over folder.FAX: a folder; only regular files are converted",
                  "passed over marked.FAX: a file marked hidden; files marked hidden or system are not converted",
                  "passed over system.FAX: a system file; files marked hidden or system are not converted",
              }));
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(m_notices.empty());
}

// Windows says a disk is full in two ways (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL;
// windows.h is not included here); both are a full disk.
TEST(FailureWords, AFullDiskIsToldByTheWin32Reason)
{
    for (const int error : {112, 39}) {
        SCOPED_TRACE(error);
        JobOutcome o;
        o.result = -1;
        o.fileName = "doc.FAX";
        o.reason = "Stream write error";
        o.systemError = {error, std::system_category()};
        EXPECT_EQ(DescribeFailureBriefly(o), "the destination disk is full");
    }
}

}  // namespace
