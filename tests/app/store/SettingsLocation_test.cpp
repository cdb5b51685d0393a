// Where the settings file lies by default, and the default folders: one test per process, before QSettings is used.
#include "app/store/SettingsStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(SettingsLocation, ConfigFolderOfTheUserAndFoldersUnderHome)
{
    testsupport::TempDir home;
    ASSERT_EQ(setenv("HOME", home.path().c_str(), 1), 0);
    ASSERT_EQ(unsetenv("XDG_CONFIG_HOME"), 0);

    EXPECT_EQ(SettingsLocation(), home.path() + "/.config/Vardale.conf");
    ConverterSettings s;
    LoadSettings(s);
    EXPECT_TRUE(home.exists(".config/Vardale.conf"));
    EXPECT_EQ(s.TiffInputDir, home.path() + "/tifs/in");
    EXPECT_EQ(s.TiffOutputDir, home.path() + "/tifs/out");
}

}  // namespace
