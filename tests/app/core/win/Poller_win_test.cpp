// The poll's tests that only Windows has: hidden and system attributes, names that match only by their short form.
#include "tests/app/core/JobFixture.h"
#include "tests/support/win/WinFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace jobtest;
namespace win = testsupport::win;

TEST_F(PollerTest, OnlyNormalFilesWithTheSuffixAreSourcesOnWindows)
{
    putSource("plain.FAX");
    putSource("lower.fax");
    putSource(".hidden.FAX");
    putSource("marked hidden.FAX");
    ASSERT_TRUE(win::SetAttributes(inPath("marked hidden.FAX"), win::Hidden));
    putSource("system.FAX");
    ASSERT_TRUE(win::SetAttributes(inPath("system.FAX"), win::System));
    putSource("archived.FAX");
    // Windows sets the archive attribute on ordinary files as they are written, so it must not
    // keep a file from being converted.
    ASSERT_TRUE(win::SetAttributes(inPath("archived.FAX"), win::Archive));
    // The short name Windows may give this file has its extension cut to FAX, so a *.FAX search
    // can return it although its real suffix differs.
    putSource("longer.FAXX");
    putSource("other.tif");
    putSource("FAX");
    fs::create_directory(inPath("folder.FAX"));

    auto results = poll();
    // Sorted because the order in which the files are found is not part of what is tested.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (Results{{"archived.FAX", 0}, {"lower.fax", 0}, {"plain.FAX", 0}}));
    EXPECT_EQ(listFolder(m_outDir), (std::set<std::string>{"archived.tif", "lower.tif", "plain.tif"}));
    // Names passed over stay in place, while the three converted sources are gone.
    EXPECT_EQ(listFolder(m_inDir), (std::set<std::string>{".hidden.FAX", "marked hidden.FAX", "system.FAX",
                                                          "longer.FAXX", "other.tif", "FAX", "folder.FAX"}));
}

}  // namespace
