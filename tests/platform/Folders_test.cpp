// MakeFolders: every missing level made, an existing folder left as it is, a file in the way refused.
#include "platform/FileOps.h"
#include "platform/Folders.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(Folders, MakeFoldersMakesEveryMissingLevelAndRefusesAFileInTheWay)
{
    testsupport::TempDir dir;
    const std::string deep = platform::JoinPath(platform::JoinPath(dir.filePath("tifs"), "in"), "today");
    EXPECT_TRUE(platform::MakeFolders(deep));
    EXPECT_TRUE(platform::FolderExists(deep));
    // Made before: nothing to do.
    EXPECT_TRUE(platform::MakeFolders(deep));

    dir.writeFile("plain", "a file");
    const platform::FileResult refused = platform::MakeFolders(platform::JoinPath(dir.filePath("plain"), "out"));
    EXPECT_FALSE(refused);
    EXPECT_EQ(dir.readFile("plain"), "a file");
}

}  // namespace
