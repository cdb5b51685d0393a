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

// Names that no plain path reaches are passed over with their reason, told once,
// and kept as they are: a name the system takes for a device (whatever its case
// and suffix) would open the device, and one that ends in a dot or a space would
// open another file or none. With the suffix "*" the search takes every name, the
// one without an extension too, as the system's own "*.*" does; the folder's "."
// and ".." are no names of it.
TEST_F(LogTest, NamesNoPlainPathReachesArePassedOverAndKept)
{
    const std::string reserved = "; no program can open a file under it by its name, so it is not converted: "
                                 "rename it to have it converted";
    const struct {
        const char* name;
        const char* told;  // what the name is, or nullptr for a source that converts
    } cases[] = {
        {"CON.FAX", "a name the system reserves for a device"},
        {"aux.FAX", "a name the system reserves for a device"},
        {"NUL.FAX", "a name the system reserves for a device"},
        {"COM1.FAX", "a name the system reserves for a device"},
        {"lpt9.fax", "a name the system reserves for a device"},
        {"conin$.FAX", "a name the system reserves for a device"},
        {"CON .FAX", "a name the system reserves for a device"},
        {"prn.doc.FAX", "a name the system reserves for a device"},
        {"x.FAX.", "a name that ends in a dot or a space"},
        {"x.FAX ", "a name that ends in a dot or a space"},
        {"CONSOLE.FAX", nullptr},
        {"COM10.FAX", nullptr},
        {"fax.CON.FAX", nullptr},
        {"noext", nullptr},
    };
    m_settings.TiffInputSuffix = "*";
    DeriveSettings(m_settings);
    const std::string content(reinterpret_cast<const char*>(bilevelTiff(1).data()), bilevelTiff(1).size());
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(win::PutUnderAnyName(m_in, c.name, content)) << c.name;
        if (c.told)
            expected.push_back(std::string("passed over ") + c.name + ": " + c.told + reserved);
        else
            expected.push_back(std::string("converted ") + c.name);
    }
    auto lines = poll();
    for (std::string& line : lines) {
        if (line.rfind("converted ", 0) == 0)
            line = line.substr(0, line.find(':'));
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(poll().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = win::ReadUnderAnyName(m_in, c.name);
        EXPECT_EQ(kept.has_value(), c.told != nullptr);
        if (kept) {
            EXPECT_EQ(*kept, content);
        }
    }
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
