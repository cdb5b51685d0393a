// The poll's tests that only POSIX systems have: permissions, symbolic links and FIFOs among the names.
#include "tests/app/core/JobFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace jobtest;

// Everything but the first three names must stay where it is: the poll selects by name and by file
// type, and a source it converts leaves the folder.
TEST_F(PollerTest, OnlyNormalFilesWithTheSuffixAreSources)
{
    putSource("plain.FAX");
    putSource("lower.fax");
    putSource("readonly.FAX");
    // Deleting a file needs write permission on its folder, not on the file, so a read-only source
    // can still be converted and removed.
    ASSERT_EQ(chmod(inPath("readonly.FAX").c_str(), 0444), 0);
    putSource(".hidden.FAX");
    putSource("other.tif");
    putSource("FAX");
    // The link's target is a valid fax outside the folder, so only the link itself can be the
    // ground for passing it over.
    testsupport::WriteFileBytes(m_root.filePath("elsewhere.FAX"), onePage());
    ASSERT_EQ(symlink(m_root.filePath("elsewhere.FAX").c_str(), inPath("link.FAX").c_str()), 0);
    ASSERT_EQ(mkdir(inPath("folder.FAX").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(inPath("pipe.FAX").c_str(), 0644), 0);

    // A folder lists its names in no fixed order, so the results are sorted before they are
    // compared.
    auto results = poll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (Results{{"lower.fax", 0}, {"plain.FAX", 0}, {"readonly.FAX", 0}}));
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"lower.tif", "plain.tif", "readonly.tif"}));
    EXPECT_EQ(listFolder(m_inDir),
              (std::set<std::string>{".hidden.FAX", "other.tif", "FAX", "link.FAX", "folder.FAX", "pipe.FAX"}));
    EXPECT_TRUE(m_root.exists("elsewhere.FAX"));
}

}  // namespace
