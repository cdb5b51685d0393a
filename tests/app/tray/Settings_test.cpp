// Tests of the settings dialog: its pages and controls, Ok and Cancel, the apply order and its failure, the spin edit, help.
#include "app/tray/Settings.h"

#include "app/tray/Main.h"
#include "tests/app/tray/GuiFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using guitest::BilevelTiff;

// Reads the steady clock in milliseconds to bracket the deadline of a form's timer. The comparison
// holds only while that timer counts on the same clock.
int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The eight fields as one comparable row.
std::vector<std::string> storedFields(const ConverterSettings& s)
{
    // The order matters: the failed-write test picks a value from this row by the number of its
    // SettingId, so a field moved here without the enum would be compared under the wrong name.
    return {s.TiffInputDir,  s.TiffInputSuffix, s.TiffOutputDir,
            s.OutputSuffix,  s.TiffOutputType,  std::to_string(s.PollInterval),
            s.SinglePageSep, s.MultiPages};
}

// Puts a new value into every field of the dialog.
void editEveryField(TfrmSettings& d)
{
    // Each value differs from the one in effect in the tests that call this, so a field that was
    // wrongly applied or wrongly skipped shows. The suffix "TIFF" is also one that a change of
    // output type leaves alone, so setting the type afterwards does not overwrite it.
    d.InPath->setText("/new/in");
    d.InSuffix->setText("tiff");
    d.OutPath->setText("/new/out");
    d.OutSuffix->setText("TIFF");
    d.OutType->setCurrentText("Packbits");
    d.OutSinglePages->setCurrentText("Yes");
    d.OutSPSeparator->setText("_p");
    d.PollSecs->setValue(77);
}

class SettingsTest : public guitest::GuiFixture {
protected:
    // Group name to value name to text. The result is a fresh map on each call, so a test may
    // index it freely without touching the store.
    static std::map<std::string, std::map<std::string, std::string>> storedGroups() { return guitest::StoredGroups(); }
    static std::string storeBytes() { return guitest::StoreSnapshot(); }
};

TEST_F(SettingsTest, OpensOnTheAboutPageAndShowsTheCurrentSettings)
{
    ConverterSettings s = DefaultSettings();
    s.TiffInputDir = "/data/fax in";
    s.TiffInputSuffix = "g3";
    s.TiffOutputDir = "/data/fax out";
    s.OutputSuffix = "tiff";
    // Neither "LZW" nor the lower-case "yes" below is an item of its list. Both must still appear
    // exactly as stored, which a box limited to its items could not do.
    s.TiffOutputType = "LZW";
    s.MultiPages = "yes";
    s.SinglePageSep = "";
    s.PollInterval = 3600;

    TfrmSettings d;
    // Turns to the other page first, so that the later check proves that Fill brings the About
    // page back.
    d.PageControl1->setCurrentWidget(d.TabSheet1);
    d.Fill(s);

    EXPECT_EQ(d.windowTitle(), "Settings");
    EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet3);
    EXPECT_EQ(d.PageControl1->tabText(0), "About");
    EXPECT_EQ(d.PageControl1->tabText(1), "Settings");
    EXPECT_EQ(d.Version->text(), "Version 3.1");
    EXPECT_EQ(d.InPath->text(), "/data/fax in");
    EXPECT_EQ(d.InSuffix->text(), "g3");
    EXPECT_EQ(d.OutPath->text(), "/data/fax out");
    EXPECT_EQ(d.OutSuffix->text(), "tiff");
    EXPECT_EQ(d.OutType->currentText(), "LZW");
    EXPECT_EQ(d.OutSinglePages->currentText(), "yes");
    EXPECT_EQ(d.OutSPSeparator->text(), "");
    EXPECT_EQ(d.PollSecs->value(), 3600);
    // The order is part of the check, as other tests choose by index: 4 is Group4 and 6, the last,
    // is SearchablePDF.
    const QStringList types = {"None", "Packbits", "Group3_1d", "Group3_2d", "Group4", "PDF", "SearchablePDF"};
    ASSERT_EQ(d.OutType->count(), types.size());
    for (int i = 0; i < types.size(); ++i)
        EXPECT_EQ(d.OutType->itemText(i), types[i]);
    ASSERT_EQ(d.OutSinglePages->count(), 2);
    EXPECT_EQ(d.OutSinglePages->itemText(0), "No");
    EXPECT_EQ(d.OutSinglePages->itemText(1), "Yes");
}

// The suffix follows the type only when it is the usual one of the other kind, in any case of
// letters: "TIF" becomes "pdf" for PDF, and "PDF" becomes "tif" for group3_2d. A suffix such as
// "tiff", "fax" or "pdfs" is the user's own and stays. LZW is not a type of the list, so choosing
// it leaves "pdf" as it is.
TEST_F(SettingsTest, ChoosingPdfOrATiffTypeSwitchesTheOutputSuffixBetweenTifAndPdf)
{
    const struct {
        const char* suffix;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"tif", "Group4", "PDF", "pdf"},    {"TIF", "None", "PDF", "pdf"},   {"Tif", "Group4", "pdf", "pdf"},
        {"tiff", "Group4", "PDF", "tiff"},  {"fax", "Group4", "PDF", "fax"}, {"pdf", "PDF", "Packbits", "tif"},
        {"PDF", "PDF", "group3_2d", "tif"}, {"pdf", "PDF", "LZW", "pdf"},    {"pdfs", "PDF", "Group4", "pdfs"},
        {"tif", "None", "Group4", "tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " " + c.from + " -> " + c.to);
        TfrmSettings d;
        ConverterSettings s = DefaultSettings();
        s.TiffOutputType = c.from;
        s.OutputSuffix = c.suffix;
        d.Fill(s);
        // Filling sets type and suffix too, but must not trigger the switch: a stored "TIF" or
        // "PDF" keeps its capitals until the user picks another type.
        EXPECT_EQ(d.OutSuffix->text().toStdString(), c.suffix);
        d.OutType->setCurrentText(c.to);
        EXPECT_EQ(d.OutSuffix->text().toStdString(), c.expected);
    }
    // Chosen from the list as a person does: the last item is PDF.
    TfrmSettings d;
    d.Fill(DefaultSettings());
    // This picks SearchablePDF, the last of the seven items, which takes the suffix "pdf" just as
    // PDF does. Index 4 below is Group4 and brings "tif" back.
    d.OutType->setCurrentIndex(d.OutType->count() - 1);
    EXPECT_EQ(d.OutSuffix->text(), "pdf");
    d.OutType->setCurrentIndex(4);
    EXPECT_EQ(d.OutSuffix->text(), "tif");
}

TEST_F(SettingsTest, ButtonsAndTheCloseBoxEndTheDialogWithTheirResults)
{
    const struct {
        const char* name;
        std::function<void(TfrmSettings&)> end;
        int result;
    } cases[] = {
        {"Ok", [](TfrmSettings& d) { d.btnOk->click(); }, QDialog::Accepted},
        {"Cancel", [](TfrmSettings& d) { d.btnCan->click(); }, QDialog::Rejected},
        {"close box", [](TfrmSettings& d) { d.close(); }, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmSettings d;
        // Has to be queued before exec(), which blocks until the dialog ends. The action then runs
        // from the dialog's own event loop.
        QTimer::singleShot(0, &d, [&] { c.end(d); });
        EXPECT_EQ(d.exec(), c.result);
    }
}

TEST_F(SettingsTest, CancelAfterEditingEveryFieldChangesNothing)
{
    storeFolders(10);
    MainOptions o = options(3600 * 1000);
    // Stands in for running the dialog: it edits the controls directly and returns the result the
    // form is to act on, so no event loop or user is needed.
    o.runDialog = [](TfrmSettings& d) {
        editEveryField(d);
        return int(QDialog::Rejected);
    };
    TForm1 form(o);
    form.Timer1Timer();
    const auto before = storedFields(form.Settings());
    const auto compression = form.Settings().Compression;
    const std::string bytes = storeBytes();
    // An equal interval alone would not show a restarted count, as a restart keeps the period but
    // moves the deadline. The test therefore compares both.
    const int64_t deadline = form.Timer1.deadline();

    form.Settings1->trigger();

    EXPECT_EQ(storedFields(form.Settings()), before);
    EXPECT_EQ(form.Settings().Compression, compression);
    EXPECT_FALSE(form.Settings().SplitPages);
    // Compares the whole store with its state before the dialog rather than the eight values one
    // by one, so an additional value written on Cancel would be caught as well.
    EXPECT_EQ(storeBytes(), bytes);
    EXPECT_EQ(form.Timer1.interval(), 10000u);
    EXPECT_EQ(form.Timer1.deadline(), deadline);
}

TEST_F(SettingsTest, OkWithoutEditsWritesAllEightValuesIntoTheirGroupsAndLeavesTheTimerCounting)
{
    MainOptions o = options(3600 * 1000);
    o.runDialog = [](TfrmSettings&) { return int(QDialog::Accepted); };
    TForm1 form(o);
    form.Timer1Timer();
    // The form runs on defaults and a poll does not write them. Whatever is in the store at the
    // end therefore came from Ok.
    ASSERT_TRUE(storedGroups().empty());
    const ConverterSettings d = DefaultSettings();
    const int64_t deadline = form.Timer1.deadline();

    form.Settings1->trigger();

    using Group = std::map<std::string, std::string>;
    // The map is compared whole: the output type stands alone in Format, the other seven in
    // Settings. No languages are stored, because Group4 does not use them.
    EXPECT_EQ(storedGroups(), (std::map<std::string, Group>{
                                  {"Format", Group{{"TiffOutputType", "Group4"}}},
                                  {"Settings", Group{{"TiffInputDir", d.TiffInputDir},
                                                     {"TiffInputSuffix", "FAX"},
                                                     {"TiffOutputDir", d.TiffOutputDir},
                                                     {"OutputSuffix", "tif"},
                                                     {"PollInterval", "10"},
                                                     {"SinglePageSep", "."},
                                                     {"MultiPages", "No"}}},
                              }));
    EXPECT_EQ(form.Timer1.interval(), 10000u);
    // Ok passes the unchanged 10 s again, and a repeated period must not push the next poll back.
    EXPECT_EQ(form.Timer1.deadline(), deadline);
    EXPECT_TRUE(m_errors.isEmpty());
}

// Typed text is kept as it stands, and the derived values are worked out anew from it. "LZW" is
// stored although it names no known type and gives tcNone, "group3_2d" is matched without regard
// to case, and PDF leaves the compression without a value.
TEST_F(SettingsTest, OkTakesTypedTextsAsTheyStandAndDerivesAgain)
{
    const struct {
        const char* name;
        std::function<void(TfrmSettings&)> edit;
        std::function<void(const ConverterSettings&)> check;
    } cases[] = {
        {"LZW typed as output type", [](TfrmSettings& d) { d.OutType->setCurrentText("LZW"); },
         [](const ConverterSettings& s) {
             EXPECT_EQ(s.TiffOutputType, "LZW");
             EXPECT_EQ(s.Compression, tcNone);
         }},
        {"type in another case", [](TfrmSettings& d) { d.OutType->setCurrentText("group3_2d"); },
         [](const ConverterSettings& s) { EXPECT_EQ(s.Compression, tcGroup3_2d); }},
        {"PDF chosen", [](TfrmSettings& d) { d.OutType->setCurrentText("PDF"); },
         [](const ConverterSettings& s) {
             EXPECT_EQ(s.TiffOutputType, "PDF");
             // The edit touches only the type. The suffix comes from the dialog's own switch from
             // "tif" to "pdf", and reaches the settings through Ok.
             EXPECT_EQ(s.OutputSuffix, "pdf");
             EXPECT_FALSE(s.Compression.has_value());
         }},
        {"Yes chosen for single pages", [](TfrmSettings& d) { d.OutSinglePages->setCurrentIndex(1); },
         [](const ConverterSettings& s) {
             EXPECT_EQ(s.MultiPages, "Yes");
             EXPECT_TRUE(s.SplitPages);
         }},
        {"empty suffix and separator",
         [](TfrmSettings& d) {
             d.InSuffix->setText("");
             d.OutSPSeparator->setText("");
         },
         [](const ConverterSettings& s) {
             EXPECT_EQ(s.TiffInputSuffix, "");
             EXPECT_EQ(s.SinglePageSep, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is not cleared explicitly between the cases, so a case should set whatever it
        // checks and not count on defaults. The PDF case needs a suffix that is still "tif", which
        // the cases before it leave alone.
        MainOptions o = options(3600 * 1000);
        o.runDialog = [&](TfrmSettings& d) {
            c.edit(d);
            return int(QDialog::Accepted);
        };
        TForm1 form(o);
        form.Settings1->trigger();
        c.check(form.Settings());
        // What is in effect is what a new start reads back.
        ConverterSettings reread;
        LoadSettings(reread);
        // Compares the stored fields only; the compression and page splitting are derived from
        // them and have no entry in the row.
        EXPECT_EQ(storedFields(reread), storedFields(form.Settings()));
    }
}

// The languages field serves SearchablePDF alone: it can be edited and is reached
// by Tab only while that type is chosen, typed or filled in.
TEST_F(SettingsTest, TheLanguagesFieldIsEnabledOnlyForSearchablePdf)
{
    // Each type is tried both by choosing it in an open dialog and by filling it in, as the two
    // take different ways to the field. Case does not matter, but the name must be whole:
    // "Searchable" does not enable the field.
    const struct {
        const char* type;
        bool enabled;
    } cases[] = {
        {"SearchablePDF", true}, {"searchablepdf", true}, {"PDF", false},
        {"Group4", false},       {"Searchable", false},   {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TfrmSettings chosen;
        chosen.Fill(DefaultSettings());
        chosen.OutType->setCurrentText(c.type);
        EXPECT_EQ(chosen.OcrLanguages->isEnabled(), c.enabled);
        ConverterSettings s = DefaultSettings();
        s.TiffOutputType = c.type;
        s.OcrLanguages = "deu+eng";
        TfrmSettings filled;
        filled.Fill(s);
        EXPECT_EQ(filled.OcrLanguages->isEnabled(), c.enabled);
        // A disabled field still shows the stored languages, so they are there again if the user
        // turns to SearchablePDF.
        EXPECT_EQ(filled.OcrLanguages->text(), "deu+eng");
    }
    // Back from SearchablePDF to another type, by the list as a person does.
    TfrmSettings d;
    ConverterSettings s = DefaultSettings();
    s.TiffOutputType = "SearchablePDF";
    d.Fill(s);
    // findText matches whole texts by default, so this finds the item PDF and not SearchablePDF.
    d.OutType->setCurrentIndex(d.OutType->findText("PDF"));
    EXPECT_FALSE(d.OcrLanguages->isEnabled());

    d.OutType->setCurrentText("SearchablePDF");
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.PageControl1->setCurrentWidget(d.TabSheet1);
    d.OutType->setFocus();
    // With the field enabled, Tab stops there between the output type and the separator. In the
    // test of the full tab order the field is disabled and is passed over.
    for (QWidget* next : {static_cast<QWidget*>(d.OcrLanguages), static_cast<QWidget*>(d.OutSPSeparator)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

// Ok stores the languages as typed in [Format] when the field could be edited; with
// another type chosen it stores none and the languages in effect stay.
TEST_F(SettingsTest, OkStoresTheLanguagesOnlyWithSearchablePdf)
{
    const struct {
        const char* type;
        const char* typed;
        const char* stored;  // nullptr: no value stored
    } cases[] = {
        {"SearchablePDF", "deu+eng", "deu+eng"},
        {"searchablepdf", "fra", "fra"},
        {"PDF", "deu+eng", nullptr},
        {"Group4", "fra", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.typed);
        // Without this the languages stored by the first two cases would still be found in the PDF
        // and Group4 cases, which expect none.
        guitest::ClearStore();
        MainOptions o = options(3600 * 1000);
        o.runDialog = [&](TfrmSettings& d) {
            d.OutType->setCurrentText(c.type);
            // Setting the text from code works on a disabled field too. The dialog thus holds
            // typed languages in all four cases, and only the chosen type decides whether they are
            // stored.
            d.OcrLanguages->setText(c.typed);
            return int(QDialog::Accepted);
        };
        TForm1 form(o);
        const std::string before = form.Settings().OcrLanguages;
        form.Settings1->trigger();
        auto format = storedGroups()["Format"];
        EXPECT_EQ(format["TiffOutputType"], c.type);
        // This check has to come before the next one: indexing a map with a missing name inserts
        // it with an empty text, after which count() would be 1.
        EXPECT_EQ(format.count("OcrLanguages") > 0, c.stored != nullptr);
        EXPECT_EQ(format["OcrLanguages"], c.stored != nullptr ? c.stored : "");
        EXPECT_EQ(form.Settings().OcrLanguages, c.stored != nullptr ? c.stored : before);
        ConverterSettings reread;
        LoadSettings(reread);
        EXPECT_EQ(reread.OcrLanguages, form.Settings().OcrLanguages);
    }
}

// A write of the languages that fails stops the apply there, as for every value:
// the type before it is stored, what comes after is not.
TEST_F(SettingsTest, AFailedWriteOfTheLanguagesStopsTheApplyThere)
{
    storeFolders(10);
    MainOptions o = options(3600 * 1000);
    o.runDialog = [](TfrmSettings& d) {
        d.OutType->setCurrentText("SearchablePDF");
        d.OcrLanguages->setText("deu+eng");
        d.OutSinglePages->setCurrentText("Yes");
        return int(QDialog::Accepted);
    };
    // Only the languages fail; the other values go through to the real store. That lets the test
    // tell what was written before the failure from what was not.
    o.writeSetting = [](SettingId id, const std::string& text) {
        if (id == SettingId::OcrLanguages)
            throw ESettingsError(std::string("Failed to set data for '") + SettingName(id) + "'");
        WriteSetting(id, text);
    };
    TForm1 form(o);
    const std::string languages = form.Settings().OcrLanguages;
    form.Settings1->trigger();

    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0].toStdString(), "Failed to set data for 'OcrLanguages'");
    EXPECT_EQ(form.Settings().TiffOutputType, "SearchablePDF");
    // The text layer is derived from the type, and has to follow it even though the apply broke
    // off after that value.
    EXPECT_TRUE(form.Settings().TextLayer);
    EXPECT_EQ(form.Settings().OcrLanguages, languages);
    // The dialog had "Yes" here, but this value is written after the languages and so keeps its
    // old state, in memory as in the store.
    EXPECT_EQ(form.Settings().MultiPages, "No");
    ConverterSettings reread;
    LoadSettings(reread);
    EXPECT_EQ(reread.TiffOutputType, "SearchablePDF");
    EXPECT_EQ(reread.OcrLanguages, languages);
    EXPECT_EQ(reread.MultiPages, "No");
}

TEST_F(SettingsTest, ANewCollectionFolderIsSearchedAtTheNextPoll)
{
    storeFolders(10);
    const std::string newIn = m_dir.filePath("in2");
    std::filesystem::create_directories(newIn);
    testsupport::WriteFileBytes(newIn + "/fax1.FAX", BilevelTiff(1));
    MainOptions o = options(3600 * 1000);
    o.runDialog = [&](TfrmSettings& d) {
        d.InPath->setText(QString::fromStdString(newIn));
        return int(QDialog::Accepted);
    };
    TForm1 form(o);
    // This poll still searches the old folder. It proves that a form already polling takes up the
    // new one without a restart.
    form.Timer1Timer();
    form.Settings1->trigger();

    form.Timer1Timer();

    // The input file is gone once converted, and its output appears in the output folder, which
    // the dialog left unchanged.
    EXPECT_FALSE(std::filesystem::exists(newIn + "/fax1.FAX"));
    EXPECT_TRUE(std::filesystem::exists(m_outDir + "/fax1.tif"));
}

TEST_F(SettingsTest, ANewPollIntervalCountsFromTheOk)
{
    const struct {
        // The second row is the upper bound of the field: 2419200 s * 1000 = 2419200000 ms, which
        // no longer fits a signed 32-bit integer.
        int seconds;
        uint32_t periodMs;
    } cases[] = {{60, 60000u}, {2419200, 2419200000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Puts the stored interval back to 10 s for each round. Otherwise the second would begin
        // with the 60 s stored by the first, and the check of 10000 ms would fail.
        storeFolders(10);
        MainOptions o = options(3600 * 1000);
        o.runDialog = [&](TfrmSettings& d) {
            d.PollSecs->setValue(c.seconds);
            return int(QDialog::Accepted);
        };
        TForm1 form(o);
        form.Timer1Timer();
        ASSERT_EQ(form.Timer1.interval(), 10000u);

        // The new count begins somewhere inside the trigger, so its deadline lies between the two
        // readings, each plus the period. No exact value can be expected from a running clock.
        const int64_t before = steadyNowMs();
        form.Settings1->trigger();
        const int64_t after = steadyNowMs();

        EXPECT_EQ(form.Timer1.interval(), c.periodMs);
        EXPECT_TRUE(form.Timer1.isActive());
        EXPECT_GE(form.Timer1.deadline(), before + int64_t(c.periodMs));
        EXPECT_LE(form.Timer1.deadline(), after + int64_t(c.periodMs));
        EXPECT_EQ(storedGroups()["Settings"]["PollInterval"], std::to_string(c.seconds));
    }
}

TEST_F(SettingsTest, AFailedWriteStopsTheApplyAtThatValue)
{
    // The dialog's order of writing.
    const SettingId order[] = {SettingId::TiffInputDir,  SettingId::TiffInputSuffix, SettingId::TiffOutputDir,
                               SettingId::OutputSuffix,  SettingId::TiffOutputType,  SettingId::MultiPages,
                               SettingId::SinglePageSep, SettingId::PollInterval};
    const auto field = [](const std::vector<std::string>& row, SettingId id) { return row[static_cast<size_t>(id)]; };
    // Each round lets one value fail, from the first, where nothing may change, to the poll
    // interval, where all others are already applied.
    for (size_t failing = 0; failing < std::size(order); ++failing) {
        SCOPED_TRACE(SettingName(order[failing]));
        m_errors.clear();
        // The round before has stored new values up to its failing one; they would pass for old
        // ones here if they stayed.
        guitest::ClearStore();
        storeFolders(10);
        MainOptions o = options(3600 * 1000);
        o.runDialog = [](TfrmSettings& d) {
            editEveryField(d);
            return int(QDialog::Accepted);
        };
        o.writeSetting = [&](SettingId id, const std::string& text) {
            if (id == order[failing])
                throw ESettingsError(std::string("Failed to set data for '") + SettingName(id) + "'");
            WriteSetting(id, text);
        };
        TForm1 form(o);
        form.Timer1Timer();
        const auto before = storedFields(form.Settings());
        const int64_t deadline = form.Timer1.deadline();

        form.Settings1->trigger();

        ASSERT_EQ(m_errors.size(), 1);
        EXPECT_EQ(m_errors[0].toStdString(),
                  std::string("Failed to set data for '") + SettingName(order[failing]) + "'");
        ConverterSettings reread;
        LoadSettings(reread);
        const auto inMemory = storedFields(form.Settings());
        const auto stored = storedFields(reread);
        // A copy that takes all eight edits, used only to build the row a complete apply would
        // give. The form itself is not touched.
        ConverterSettings all = form.Settings();
        all.TiffInputDir = "/new/in";
        all.TiffInputSuffix = "tiff";
        all.TiffOutputDir = "/new/out";
        all.OutputSuffix = "TIFF";
        all.TiffOutputType = "Packbits";
        all.MultiPages = "Yes";
        all.SinglePageSep = "_p";
        all.PollInterval = 77;
        const auto after = storedFields(all);
        for (size_t i = 0; i < std::size(order); ++i) {
            // Values before the failing one are new, that one and those after it old. With the
            // output type failing, index 4, the folders and both suffixes are new, while type,
            // pages, separator and interval stay. Memory and store must agree on this, so that a
            // value which could not be stored is not in effect either.
            const std::string expected = field(i < failing ? after : before, order[i]);
            EXPECT_EQ(field(inMemory, order[i]), expected) << SettingName(order[i]);
            EXPECT_EQ(field(stored, order[i]), expected) << SettingName(order[i]);
        }
        // The derived values follow what is in effect.
        EXPECT_EQ(form.Settings().Compression, OutputTypeToCompression(form.Settings().TiffOutputType));
        EXPECT_EQ(form.Settings().SplitPages, MultiPagesToSplitPages(form.Settings().MultiPages));
        // The poll interval is written last, so in each round the apply ends before the timer is
        // given 77 s, and the running count goes on.
        EXPECT_EQ(form.Timer1.interval(), 10000u);
        EXPECT_EQ(form.Timer1.deadline(), deadline);
    }
}

// While typing, the field shows digits even outside 1 to 2419200; the bound is applied to the
// value at once but to the text only when the focus leaves. Letters are refused key by key, so
// "1e3" leaves "13" and "abc" leaves nothing, which counts as 1. A number too large for an int
// still goes to the upper bound.
TEST_F(SettingsTest, PollSecondsBringsATypedValueToTheNearerBoundWhenItLosesTheFocus)
{
    const struct {
        const char* typed;
        const char* shownWhileTyping;
        int value;
    } cases[] = {
        {"60", "60", 60},
        {"0", "0", 1},
        {"5000000", "5000000", 2419200},
        {"2419201", "2419201", 2419200},
        {"99999999999999999999", "99999999999999999999", 2419200},
        {"-7", "-7", 1},
        {"", "", 1},
        {"abc", "", 1},
        {"1e3", "13", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TfrmSettings d;
        // Starts from 10, which no row expects, so a field that merely went back to its former
        // value would fail.
        d.PollSecs->setValue(10);
        d.PollSecs->selectAll();
        QTest::keyClick(d.PollSecs, Qt::Key_Delete);
        QTest::keyClicks(d.PollSecs, c.typed);
        EXPECT_EQ(d.PollSecs->text().toStdString(), c.shownWhileTyping);
        EXPECT_EQ(d.PollSeconds(), c.value);

        // The dialog is not shown here and has no real focus to lose, so the event is sent to the
        // field by hand.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(d.PollSecs, &focusOut);
        EXPECT_EQ(d.PollSecs->value(), c.value);
        EXPECT_EQ(d.PollSecs->text().toInt(), c.value);
    }
}

TEST_F(SettingsTest, PollSecondsFilledOutsideItsRangeShowsTheNearerBound)
{
    // Fill takes stored values from outside the range without failing: 0 and -5 show as 1, and
    // 9999999 as 2419200.
    for (const auto& [stored, shown] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {9999999, 2419200}}) {
        ConverterSettings s = DefaultSettings();
        s.PollInterval = stored;
        TfrmSettings d;
        d.Fill(s);
        EXPECT_EQ(d.PollSecs->value(), shown) << stored;
    }
}

TEST_F(SettingsTest, TabGoesThroughTheControlsInTheirOrder)
{
    TfrmSettings d;
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.PageControl1->setCurrentWidget(d.TabSheet1);
    // Starts on the page tabs, so that the first Tab goes to the first field of the page. The last
    // entry of the list closes the circle back to the tabs.
    d.PageControl1->tabBar()->setFocus();

    const std::vector<std::pair<const char*, QWidget*>> expected = {
        {"InPath", d.InPath},     {"InSuffix", d.InSuffix},
        {"OutPath", d.OutPath},   {"OutSuffix", d.OutSuffix},
        {"OutType", d.OutType},   {"OutSPSeparator", d.OutSPSeparator},
        {"PollSecs", d.PollSecs}, {"OutSinglePages", d.OutSinglePages},
        {"btnOk", d.btnOk},       {"btnCan", d.btnCan},
        {"Button1", d.Button1},   {"PageControl1", d.PageControl1},
    };
    for (const auto& [name, control] : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // The focus may sit on a child of the named control, as with the tab bar inside
        // PageControl1, so an ancestor counts as a match.
        EXPECT_TRUE(focused == control || control->isAncestorOf(focused))
            << name << " expected, focus on " << (focused ? focused->metaObject()->className() : "nothing");
    }
}

TEST_F(SettingsTest, HelpShowsTheContentsAndF1TheTopicOfTheFocusedControl)
{
    TfrmSettings d;
    d.show();
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));

    d.Button1->click();
    ASSERT_EQ(m_helpUrls.size(), 1u);
    // An address without a fragment opens the help at its contents, whereas F1 adds the anchor of
    // a topic.
    EXPECT_FALSE(m_helpUrls[0].hasFragment());

    const struct {
        const char* name;
        // Returns the control that is to get F1. The first case also turns to the Settings page,
        // and the cases after it run in the same dialog with that page still shown.
        std::function<QWidget*(TfrmSettings&)> focus;
        const char* topic;
    } cases[] = {
        {"a control of the Settings page",
         [](TfrmSettings& t) {
             t.PageControl1->setCurrentWidget(t.TabSheet1);
             return static_cast<QWidget*>(t.InSuffix);
         },
         "context-200"},
        {"the page tabs", [](TfrmSettings& t) { return static_cast<QWidget*>(t.PageControl1->tabBar()); },
         "context-200"},
        {"the Ok button", [](TfrmSettings& t) { return static_cast<QWidget*>(t.btnOk); }, "context-100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog is shared by all cases, so the address opened before is dropped to keep the
        // count at exactly one.
        m_helpUrls.clear();
        QWidget* w = c.focus(d);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_F1);
        ASSERT_EQ(m_helpUrls.size(), 1u);
        EXPECT_EQ(m_helpUrls[0].fragment(), c.topic);
    }
    // The About page itself and the dialog carry context 100.
    EXPECT_EQ(HelpContextOf(d.TabSheet3), 100);
    EXPECT_EQ(HelpContextOf(&d), 100);
}

TEST_F(SettingsTest, EveryHelpTopicOfTheDialogIsAnAnchorOfTheHelpFile)
{
    QFile help(HelpFilePath());
    ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << HelpFilePath().toStdString();
    const QString html = QString::fromUtf8(help.readAll());
    // Ties the context numbers in the code to the anchors in the help text. F1 opens "context-"
    // plus the number, so a number changed on one side alone would lead to no topic.
    for (const int context : {kHelpContextDialog, kHelpContextPages})
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"context-%1\"").arg(context))) << context;
}

}  // namespace
