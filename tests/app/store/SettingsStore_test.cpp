// Tests of LoadSettings and WriteSetting on a settings file in a temporary folder.
#include "app/store/SettingsStore.h"

#include "tests/support/TempDir.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using testsupport::TempDir;

// Runs LoadSettings and WriteSetting on real files through QSettings and checks the stored texts,
// the values derived from them and the errors raised. QSettings::setPath redirects the user's
// settings folder for the whole process, so it is called before the store is used, by SetUp and
// again by each test that needs another folder. The table tests give every row a new TempDir,
// write the row's text there and load it, so nothing remembered of an earlier file gets in.
// Writing is checked in the other direction: through WriteSetting into the file, back through
// LoadSettings, and once more with plain QSettings.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder of its own for every test: QSettings keeps what it read of a file.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.path()));
    }

    // Has to agree with what SettingsLocation() gives after SetUp; the first test compares the
    // two.
    std::string storePath() const { return m_dir.filePath("Vardale.conf"); }
    void store(const std::string& content) const { m_dir.writeFile("Vardale.conf", content); }

    TempDir m_dir;
};

TEST_F(SettingsStoreTest, FirstLoadCreatesAnEmptyStoreAndGivesTheDefaults)
{
    // Asking for the location must not create the file, as the next line checks.
    EXPECT_EQ(SettingsLocation(), storePath());
    ASSERT_FALSE(m_dir.exists("Vardale.conf"));

    ConverterSettings s;
    // A value already in the struct, to show that loading replaces it even when the file stores
    // none.
    s.TiffInputDir = "stale";
    LoadSettings(s);

    ASSERT_TRUE(m_dir.exists("Vardale.conf"));
    // The defaults are handed out but not written: the new file stays empty.
    EXPECT_EQ(m_dir.readFile("Vardale.conf"), "");
    // The default folders depend on the user's home, so they are compared with DefaultSettings();
    // the other defaults are the same everywhere and stand here as texts.
    const ConverterSettings d = DefaultSettings();
    EXPECT_EQ(s.TiffInputDir, d.TiffInputDir);
    EXPECT_EQ(s.TiffInputSuffix, "FAX");
    EXPECT_EQ(s.TiffOutputDir, d.TiffOutputDir);
    EXPECT_EQ(s.OutputSuffix, "tif");
    EXPECT_EQ(s.TiffOutputType, "Group4");
    EXPECT_EQ(s.PollInterval, 10);
    EXPECT_EQ(s.SinglePageSep, ".");
    EXPECT_EQ(s.MultiPages, "No");
    // This and the next field are not stored. They follow from the texts above: "Group4" gives
    // tcGroup4, and "No" gives no splitting.
    EXPECT_EQ(s.Compression, tcGroup4);
    EXPECT_FALSE(s.SplitPages);
}

TEST_F(SettingsStoreTest, FirstLoadCreatesTheMissingFolderToo)
{
    const std::string nested = m_dir.filePath("a/b");
    // Replaces the folder set by SetUp. Neither a nor b exists yet, so the load has to make both
    // levels.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(nested));
    ConverterSettings s;
    LoadSettings(s);
    EXPECT_TRUE(m_dir.exists("a/b/Vardale.conf"));
}

TEST_F(SettingsStoreTest, StoredTextsAndTheirDerivations)
{
    // Each row brings its own check, since the rows look at different fields. For the poll
    // interval, numbers out of range go to the nearer bound, 0 to 1 and 5000000 to 2419200, while
    // a text that is no number gives the default of 10.
    const struct {
        const char* name;
        const char* file;
        std::function<void(const ConverterSettings&)> check;
    } cases[] = {
        {"type group4", "[Format]\nTiffOutputType=group4\n",
         [](const ConverterSettings& s) {
             // The text is kept as it was written; only the derivation ignores case.
             EXPECT_EQ(s.TiffOutputType, "group4");
             EXPECT_EQ(s.Compression, tcGroup4);
         }},
        {"type None", "[Format]\nTiffOutputType=None\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.Compression, tcNone); }},
        {"type Packbits", "[Format]\nTiffOutputType=Packbits\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.Compression, tcPackbits); }},
        {"type in the wrong section is not read", "[Settings]\nTiffOutputType=None\n",
         [](const ConverterSettings& s) {
             // The key is looked up under [Format], so this file counts as storing no type, and
             // the default stands.
             EXPECT_EQ(s.TiffOutputType, "Group4");
             EXPECT_EQ(s.Compression, tcGroup4);
         }},
        {"multi pages yes", "[Settings]\nMultiPages=yes\n",
         [](const ConverterSettings& s) {
             // "yes" is accepted in lower case, but the row below shows that the short form "Y"
             // does not switch splitting on.
             EXPECT_EQ(s.MultiPages, "yes");
             EXPECT_TRUE(s.SplitPages);
         }},
        {"multi pages Y", "[Settings]\nMultiPages=Y\n", [](const ConverterSettings& s) { EXPECT_FALSE(s.SplitPages); }},
        {"poll abc", "[Settings]\nPollInterval=abc\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.PollInterval, 10); }},
        {"poll 60", "[Settings]\nPollInterval=60\n", [](const ConverterSettings& s) { EXPECT_EQ(s.PollInterval, 60); }},
        {"poll 0", "[Settings]\nPollInterval=0\n", [](const ConverterSettings& s) { EXPECT_EQ(s.PollInterval, 1); }},
        {"poll too large", "[Settings]\nPollInterval=5000000\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.PollInterval, 2419200); }},
        {"empty suffix stays empty", "[Settings]\nTiffInputSuffix=\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.TiffInputSuffix, ""); }},
        {"empty separator stays empty", "[Settings]\nSinglePageSep=\"\"\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.SinglePageSep, ""); }},
        {"folders as stored", "[Settings]\nTiffInputDir=/srv/fax in\nTiffOutputDir=/srv/out/\n",
         [](const ConverterSettings& s) {
             // Neither the space within the path nor the slash at its end is changed by loading.
             EXPECT_EQ(s.TiffInputDir, "/srv/fax in");
             EXPECT_EQ(s.TiffOutputDir, "/srv/out/");
         }},
        {"a quoted list is text", "[Settings]\nOutputSuffix=\"a, b\"\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.OutputSuffix, "a, b"); }},
        {"settle time by default", "",
         [](const ConverterSettings& s) {
             // The text in seconds is kept beside the derived milliseconds: "2" gives 2000. In the
             // rows below, 30 gives 30000, 0 is raised to one second, and abc falls back to the
             // default.
             EXPECT_EQ(s.SettleSeconds, "2");
             EXPECT_EQ(s.SettleMs, 2000);
         }},
        {"settle 30", "[Settings]\nSettleSeconds=30\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.SettleMs, 30000); }},
        {"settle 0 is the shortest", "[Settings]\nSettleSeconds=0\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.SettleMs, 1000); }},
        {"settle abc", "[Settings]\nSettleSeconds=abc\n",
         [](const ConverterSettings& s) { EXPECT_EQ(s.SettleMs, 2000); }},
        {"the default languages when none are stored", "",
         [](const ConverterSettings& s) {
             // With no type stored, Group4 applies, and that type has no text layer.
             EXPECT_EQ(s.OcrLanguages, DefaultSettings().OcrLanguages);
             EXPECT_FALSE(s.TextLayer);
         }},
        {"recognition languages from Format", "[Format]\nOcrLanguages=deu+eng\nTiffOutputType=SearchablePDF\n",
         [](const ConverterSettings& s) {
             // The SearchablePDF type switches the text layer on and leaves Compression without a
             // value, so code that reads it must allow for nullopt.
             EXPECT_EQ(s.OcrLanguages, "deu+eng");
             EXPECT_TRUE(s.TextLayer);
             EXPECT_EQ(s.Compression, std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
        dir.writeFile("Vardale.conf", c.file);
        ConverterSettings s;
        LoadSettings(s);
        c.check(s);
    }
}

// A stored poll interval that had to be brought into range is said once, at load.
TEST_F(SettingsStoreTest, APollIntervalBroughtIntoRangeIsSaid)
{
    // An empty said means there is nothing to report, and spaces around a number in range are no
    // reason to. Otherwise the message quotes the stored text and names the value used in its
    // place.
    const struct {
        const char* stored;
        const char* said;
    } cases[] = {
        {"60", ""},
        {" 60 ", ""},
        {"0", "the stored PollInterval \"0\" is not a number of seconds from 1 to 2419200; 1 is used"},
        {"abc", "the stored PollInterval \"abc\" is not a number of seconds from 1 to 2419200; 10 is used"},
        {"5000000",
         "the stored PollInterval \"5000000\" is not a number of seconds from 1 to 2419200; 2419200 is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
        dir.writeFile("Vardale.conf", std::string("[Settings]\nPollInterval=") + c.stored + "\n");
        ConverterSettings s;
        // A new string for each row, so a message from the row before cannot pass for this one's.
        std::string said;
        // The second argument is optional; the other tests load without asking for the message.
        LoadSettings(s, &said);
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(SettingsStoreTest, AValueOfAnotherTypeRaisesNamingTheValue)
{
    // Each text is one that QSettings does not read as a string: an unquoted comma makes a list,
    // @Invalid() an invalid value and @ByteArray(...) a byte array.
    const struct {
        const char* file;
        const char* valueName;
    } cases[] = {
        {"[Settings]\nPollInterval=1, 2\n", "PollInterval"},
        {"[Settings]\nTiffInputDir=@Invalid()\n", "TiffInputDir"},
        {"[Format]\nTiffOutputType=@ByteArray(Group4)\n", "TiffOutputType"},
        {"[Settings]\nMultiPages=Yes, No\n", "MultiPages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
        dir.writeFile("Vardale.conf", c.file);
        ConverterSettings s;
        try {
            LoadSettings(s);
            // Reached only when the load raised nothing. It marks the test as failed without
            // leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "no error raised";
        } catch (const ESettingsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + c.valueName + "'");
        }
    }
}

TEST_F(SettingsStoreTest, WrittenValuesReadBackFromTheirSections)
{
    // Texts that QSettings would take for another type or for a comment when
    // stored unquoted, and texts of any length.
    const std::string longText(5000, 'x');
    // The empty separator is there for another reason: it must come back empty and not as the
    // default ".".
    const struct {
        SettingId id;
        std::string text;
    } writes[] = {
        {SettingId::TiffInputDir, "/srv/in, incoming"},
        {SettingId::TiffInputSuffix, "@Invalid()"},
        {SettingId::TiffOutputDir, longText},
        {SettingId::OutputSuffix, "; tif"},
        {SettingId::TiffOutputType, "group3_2d"},
        {SettingId::PollInterval, "60"},
        {SettingId::SinglePageSep, ""},
        {SettingId::MultiPages, "Yes"},
    };
    for (const auto& w : writes)
        WriteSetting(w.id, w.text);

    ConverterSettings s;
    // Would raise if one of the texts had been stored in a form that QSettings reads as another
    // type.
    LoadSettings(s);
    EXPECT_EQ(s.TiffInputDir, "/srv/in, incoming");
    EXPECT_EQ(s.TiffInputSuffix, "@Invalid()");
    EXPECT_EQ(s.TiffOutputDir, longText);
    EXPECT_EQ(s.OutputSuffix, "; tif");
    EXPECT_EQ(s.TiffOutputType, "group3_2d");
    // Derived anew from the stored text during the load; WriteSetting was given only "group3_2d".
    EXPECT_EQ(s.Compression, tcGroup3_2d);
    EXPECT_EQ(s.PollInterval, 60);
    EXPECT_EQ(s.SinglePageSep, "");
    EXPECT_EQ(s.MultiPages, "Yes");
    EXPECT_TRUE(s.SplitPages);

    // The file itself, read without our code: TiffOutputType alone under
    // "Format", the seven others under "Settings".
    QSettings raw(QString::fromStdString(storePath()), QSettings::IniFormat);
    EXPECT_EQ(raw.childGroups(), (QStringList{"Format", "Settings"}));
    raw.beginGroup("Format");
    EXPECT_EQ(raw.childKeys(), QStringList{"TiffOutputType"});
    // Groups nest in QSettings: without this the next beginGroup would open "Format/Settings".
    raw.endGroup();
    raw.beginGroup("Settings");
    // Eight settings were written and one of them lies under "Format", which leaves seven.
    EXPECT_EQ(raw.childKeys().size(), 7);
    EXPECT_FALSE(raw.childKeys().contains("TiffOutputType"));
    EXPECT_EQ(raw.value("PollInterval").toString(), "60");
}

TEST_F(SettingsStoreTest, AWriteThatCannotReachTheFileRaisesNamingTheValue)
{
    // A folder below a regular file can never be made, also not by root.
    m_dir.writeFile("blocker", "");
    // Replaces the folder set by SetUp with one whose parent is the file just made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(m_dir.filePath("blocker/config")));
    try {
        WriteSetting(SettingId::SinglePageSep, "-");
        ADD_FAILURE() << "no error raised";
    } catch (const ESettingsError& e) {
        // The same exception class as for a value of another type, with a message of its own that
        // names the setting.
        EXPECT_EQ(std::string(e.what()), "Failed to set data for 'SinglePageSep'");
    }
}

}  // namespace
