// Tests of LoadSettings and WriteSetting on Windows' registry: HKEY_CURRENT_USER\Vardale of the test's own (Wine) user.
#include "app/store/SettingsStore.h"

#include "tests/app/store/win/Registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One value as the registry holds it: its type and its bytes.
struct RegValue {
    const wchar_t* section;
    const wchar_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
};

// Includes the terminating zero, as registry text normally does: with Windows' 2-byte wchar_t,
// "60" gives (2 + 1) * 2 = 6 bytes.
std::vector<uint8_t> text(const std::wstring& t)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.c_str());
    return {bytes, bytes + (t.size() + 1) * sizeof(wchar_t)};
}

// Copies the value in the machine's own byte order, so on little-endian Windows 60 becomes 3C 00
// 00 00.
std::vector<uint8_t> dword(uint32_t value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    return {bytes, bytes + sizeof value};
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // Every test begins without the key, as on a first start.
    void SetUp() override { regtest::DeleteTree(L"Vardale"); }
    void TearDown() override { regtest::DeleteTree(L"Vardale"); }

    // The assertion returns only from this helper, so a failed store marks the test as failed but
    // the test body still runs on.
    static void put(const RegValue& v)
    {
        ASSERT_TRUE(regtest::Put(std::wstring(L"Vardale\\") + v.section, v.name, v.type, v.data));
    }
};

TEST_F(RegistryStoreTest, FirstLoadCreatesTheKeyEmptyAndGivesTheDefaults)
{
    EXPECT_EQ(SettingsLocation(), "HKEY_CURRENT_USER\\Vardale");
    ConverterSettings s;
    LoadSettings(s);
    EXPECT_TRUE(regtest::KeyExists(L"Vardale"));
    // Loading makes the top key alone; a section's key appears once a value is put in it.
    EXPECT_FALSE(regtest::KeyExists(L"Vardale\\Settings"));
    EXPECT_TRUE(regtest::ValuesOf(L"Vardale").empty());
    EXPECT_EQ(s.TiffInputDir, "c:\\tifs\\in");
    EXPECT_EQ(s.TiffOutputDir, "c:\\tifs\\out");
    EXPECT_EQ(s.TiffOutputType, "Group4");
    EXPECT_EQ(s.PollInterval, 10);
}

TEST_F(RegistryStoreTest, StoredTextsAsTheyAre)
{
    // The é is stored as the single UTF-16 unit 00E9 and must load as the UTF-8 bytes C3 A9.
    put({L"Settings", L"TiffInputDir", regtest::kText, text(L"\\\\server\\fax in\\\x00e9t\x00e9")});
    put({L"Settings", L"TiffInputSuffix", regtest::kText, text(L"")});
    put({L"Settings", L"OutputSuffix", regtest::kText, text(L"@Invalid()")});
    put({L"Settings", L"MultiPages", regtest::kText, text(L"yes")});
    put({L"Settings", L"PollInterval", regtest::kText, text(L"60")});
    // The expandable text type is accepted like plain text, and the lower-case name still selects
    // tcPackbits.
    put({L"Format", L"TiffOutputType", regtest::kExpandText, text(L"packbits")});
    // Written without its terminating zero by some other tool.
    put({L"Settings", L"SinglePageSep", regtest::kText, {'-', 0}});
    ConverterSettings s;
    LoadSettings(s);
    EXPECT_EQ(s.TiffInputDir, "\\\\server\\fax in\\\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(s.TiffInputSuffix, "");
    EXPECT_EQ(s.OutputSuffix, "@Invalid()");
    EXPECT_TRUE(s.SplitPages);
    EXPECT_EQ(s.PollInterval, 60);
    EXPECT_EQ(s.Compression, tcPackbits);
    // The stored bytes 2D 00 are one UTF-16 unit with no zero after it, so the length has to come
    // from the byte count.
    EXPECT_EQ(s.SinglePageSep, "-");
}

TEST_F(RegistryStoreTest, AValueOfAnotherTypeRaisesNamingTheValue)
{
    // The data suits each type, so the type alone causes the error: the multi-text is "a", its
    // terminator and the list's closing zero, 6 bytes, and the binary case holds a text that would
    // be valid as kText.
    const RegValue cases[] = {
        {L"Settings", L"PollInterval", regtest::kDword, dword(60)},
        {L"Settings", L"TiffInputDir", regtest::kMultiText, {'a', 0, 0, 0, 0, 0}},
        {L"Format", L"TiffOutputType", regtest::kBinary, text(L"Group4")},
        {L"Settings", L"MultiPages", regtest::kQword, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const RegValue& c : cases) {
        SCOPED_TRACE(std::to_string(c.type));
        // Without this the previous case's value would remain and could raise first, under the
        // wrong name.
        regtest::DeleteTree(L"Vardale");
        put(c);
        ConverterSettings s;
        const std::string name(c.name, c.name + std::wstring(c.name).size());  // ASCII names
        try {
            LoadSettings(s);
            // Records the failure without leaving the loop, so the remaining types are still
            // tried.
            ADD_FAILURE() << "no error raised";
        } catch (const ESettingsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + name + "'");
        }
    }
}

TEST_F(RegistryStoreTest, WrittenValuesAreTextInTheirSections)
{
    WriteSetting(SettingId::TiffInputDir, "c:\\fax, incoming");
    WriteSetting(SettingId::TiffOutputType, "group3_2d");
    WriteSetting(SettingId::PollInterval, "60");
    WriteSetting(SettingId::SinglePageSep, "");
    WriteSetting(SettingId::OutputSuffix, "@tif");
    // Every value REG_SZ (1), TiffOutputType alone under Format.
    EXPECT_EQ(regtest::ValuesOf(L"Vardale\\Format"), std::vector<std::string>{"TiffOutputType:1"});
    // ValuesOf sorts, so the expected list is alphabetical and not in the order of writing. The
    // empty SinglePageSep is listed too: writing an empty text stores a value and does not remove
    // it.
    EXPECT_EQ(regtest::ValuesOf(L"Vardale\\Settings"),
              (std::vector<std::string>{"OutputSuffix:1", "PollInterval:1", "SinglePageSep:1", "TiffInputDir:1"}));

    // Loads into a new object, so the values checked below come from the registry; the comma, the
    // empty text and the leading @ must survive the round trip unchanged.
    ConverterSettings s;
    LoadSettings(s);
    EXPECT_EQ(s.TiffInputDir, "c:\\fax, incoming");
    EXPECT_EQ(s.Compression, tcGroup3_2d);
    EXPECT_EQ(s.PollInterval, 60);
    EXPECT_EQ(s.SinglePageSep, "");
    EXPECT_EQ(s.OutputSuffix, "@tif");
}

}  // namespace
