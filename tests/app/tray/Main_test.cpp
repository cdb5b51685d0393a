// Tests of TForm1: splash to resident, the first poll, closing (also in the middle of a poll), errors of start-up and of handlers.
#include "app/tray/Main.h"

#include "app/tray/ErrorDisplay.h"
#include "app/tray/Settings.h"
#include "platform/SetAside.h"
#include "tests/app/tray/GuiFixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

using guitest::BilevelTiff;
using testsupport::CountPages;
using testsupport::ReadFileBytes;

class MainTest : public guitest::GuiFixture {
protected:
    std::string in(const std::string& name) const { return m_inDir + "/" + name; }
    std::string out(const std::string& name) const { return m_outDir + "/" + name; }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
};

TEST_F(MainTest, SplashHidesAtTheFirstTickAndTheFirstPollComesOneIntervalLater)
{
    storeFolders(1);
    testsupport::WriteFileBytes(in("fax1.FAX"), BilevelTiff(2));

    TForm1 form(options(30));
    QSignalSpy polls(&form, &TForm1::pollDone);
    form.ShowSplash();

    // The splash: borderless, its size, "Initializing...", the tray icon and its menu.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.size(), QSize(302, 193));
    EXPECT_EQ(form.Label1->text(), "Initializing...");
    EXPECT_EQ(form.TrayIcon->toolTip(), "Brenlow auto image converter");
    ASSERT_EQ(form.TrayIcon->contextMenu(), form.PopupMenu1);
    const QList<QAction*> items = form.PopupMenu1->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Close Vardale");
    EXPECT_EQ(items[1]->text(), "Settings && About");
    EXPECT_EQ(items[2]->text(), "Help");
    EXPECT_EQ(form.Timer1.interval(), 30u);

    // First tick: hidden for good, the poll interval set, no poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.IsResident(); }, 5000));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(polls.count(), 0);
    EXPECT_TRUE(exists(in("fax1.FAX")));
    EXPECT_EQ(form.Timer1.interval(), 1000u);
    EXPECT_TRUE(form.Timer1.isActive());

    // The next tick polls.
    ASSERT_TRUE(polls.wait(5000));
    EXPECT_FALSE(exists(in("fax1.FAX")));
    EXPECT_EQ(CountPages(ReadFileBytes(out("fax1.tif"))), 2u);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainTest, TheRealProgramWaitsTenSecondsBeforeItsFirstTick)
{
    TForm1 form;
    EXPECT_EQ(form.Timer1.interval(), 10000u);
    EXPECT_TRUE(form.Timer1.isActive());
}

TEST_F(MainTest, SettingsAppliedDuringTheSplashLeaveTheNextTickAsTheFirst)
{
    storeFolders(10);
    testsupport::WriteFileBytes(in("fax1.FAX"), BilevelTiff(1));
    MainOptions o = options(3600 * 1000);
    o.runDialog = [](TfrmSettings& dialog) {
        dialog.PollSecs->setValue(2);
        return int(QDialog::Accepted);
    };
    TForm1 form(o);
    QSignalSpy polls(&form, &TForm1::pollDone);
    form.ShowSplash();
    form.Settings1->trigger();

    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Timer1.interval(), 2000u);
    const int64_t deadline = form.Timer1.deadline();

    form.Timer1Timer();
    EXPECT_TRUE(form.IsResident());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(polls.count(), 0);
    EXPECT_TRUE(exists(in("fax1.FAX")));
    // Same period: the timer goes on counting from the Ok.
    EXPECT_EQ(form.Timer1.deadline(), deadline);
}

TEST_F(MainTest, CloseDeletesTheWorkFilesAndEndsTheProgram)
{
    storeFolders(10);
    // Work files of this program's own job, as an exception in the middle of one leaves them.
    const std::string work = std::string(kWorkPrefix) + JobTag::Next().Text();
    m_dir.writeFile("out/" + work + ".in", "left");
    m_dir.writeFile("out/" + work + ".out", "left");
    m_dir.writeFile("out/kept.tif", "output");
    TForm1 form(options(3600 * 1000));
    QSignalSpy ended(&form, &TForm1::ended);

    form.Close1->trigger();

    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(exists(out(work + ".in")));
    EXPECT_FALSE(exists(out(work + ".out")));
    EXPECT_TRUE(exists(out("kept.tif")));
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(MainTest, CloseBetweenTwoJobsRunsAtOnceAndThePollFinishesItsNames)
{
    storeFolders(10);
    // Whatever order the search gives, a failing job runs after the first one and
    // leaves its input work file behind.
    m_dir.writeFile("in/bad1.FAX", "no TIFF here");
    m_dir.writeFile("in/bad2.FAX", "nor here");
    testsupport::WriteFileBytes(in("good.FAX"), BilevelTiff(3));
    TForm1 form(options(3600 * 1000));
    form.Timer1Timer();  // the splash's tick
    ASSERT_TRUE(form.IsResident());

    QStringList jobs;
    bool closedWhilePolling = false;
    bool workFilesAfterClose = true;
    QObject::connect(&form, &TForm1::jobDone, [&](const QString& name, int) {
        // The close request waits in the queue until the poll handles messages.
        if (jobs.isEmpty())
            QMetaObject::invokeMethod(form.Close1, &QAction::trigger, Qt::QueuedConnection);
        jobs << name;
    });
    QObject::connect(&form, &TForm1::ended, [&] {
        closedWhilePolling = form.IsPolling();
        workFilesAfterClose = !platform::NamesWithPrefix(m_outDir, kWorkPrefix).empty();
    });

    form.Timer1Timer();

    EXPECT_TRUE(closedWhilePolling);
    EXPECT_FALSE(workFilesAfterClose);
    EXPECT_EQ(jobs.size(), 3);
    EXPECT_EQ(CountPages(ReadFileBytes(out("good.tif"))), 3u);
    EXPECT_TRUE(exists(in("bad1.FAX")));
    EXPECT_TRUE(exists(in("bad2.FAX")));
    EXPECT_EQ(m_beeps, 2);
    EXPECT_TRUE(platform::NamesWithPrefix(m_outDir, kWorkPrefix).empty());
}

TEST_F(MainTest, SettingsAppliedBetweenTwoJobsHoldForTheRemainingJobs)
{
    storeFolders(10);
    testsupport::WriteFileBytes(in("one.FAX"), BilevelTiff(1));
    testsupport::WriteFileBytes(in("two.FAX"), BilevelTiff(1));
    MainOptions o = options(3600 * 1000);
    o.runDialog = [](TfrmSettings& dialog) {
        dialog.OutSuffix->setText("done");
        return int(QDialog::Accepted);
    };
    TForm1 form(o);
    form.Timer1Timer();
    QSignalSpy polls(&form, &TForm1::pollDone);
    QStringList jobs;
    bool timerRanDuringPoll = false;
    QObject::connect(&form, &TForm1::jobDone, [&](const QString& name, int) {
        if (jobs.isEmpty())
            QMetaObject::invokeMethod(form.Settings1, &QAction::trigger, Qt::QueuedConnection);
        else
            timerRanDuringPoll = form.Timer1.isActive();
        jobs << name;
    });

    form.Timer1Timer();

    ASSERT_EQ(jobs.size(), 2);
    const std::string first = QString(jobs[0]).chopped(4).toStdString();
    const std::string second = QString(jobs[1]).chopped(4).toStdString();
    EXPECT_TRUE(exists(out(first + ".tif")));
    EXPECT_TRUE(exists(out(second + ".done")));
    // The Ok started the timer the poll had stopped; still a single poll.
    EXPECT_TRUE(timerRanDuringPoll);
    EXPECT_EQ(polls.count(), 1);
}

TEST_F(MainTest, AListTypedStoredValueStopsTheWindowWithTheStoresError)
{
    storeFolders(10);
    store(QStringLiteral("Settings/PollInterval"), QStringList{"a", "b"});
    try {
        TForm1 form(options(3600 * 1000));
        FAIL() << "the window was made";
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'PollInterval'");
    }
}

TEST_F(MainTest, TheErrorDisplayIsACriticalBoxTitledWithTheApplicationTitle)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    ShowErrorBox("Invalid data type for 'PollInterval'");
    EXPECT_EQ(title, "Brenlow Vado zez Ezu Zavedidod");
    EXPECT_EQ(text, "Invalid data type for 'PollInterval'");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST_F(MainTest, HelpOpensTheContentsAndAFailureIsShownWhileTheProgramGoesOn)
{
    storeFolders(10);
    TForm1 form(options(3600 * 1000));

    form.Help1->trigger();
    ASSERT_EQ(m_helpUrls.size(), 1u);
    EXPECT_TRUE(m_helpUrls[0].isLocalFile());
    EXPECT_TRUE(m_helpUrls[0].toLocalFile().endsWith("/Vardale.html"));
    EXPECT_TRUE(QFileInfo::exists(m_helpUrls[0].toLocalFile()));
    EXPECT_FALSE(m_helpUrls[0].hasFragment());
    EXPECT_TRUE(m_errors.isEmpty());

    m_helpOpens = false;
    form.Help1->trigger();
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_TRUE(m_errors[0].startsWith("Unable to open the help file"));
    EXPECT_TRUE(form.Timer1.isActive());
}

// The tray's notices go through the same hook the program fills with the tray icon.
TEST_F(MainTest, AFailureIsLoggedAndNoticedOncePerSourceVersionAndOncePerPoll)
{
    storeFolders(10);
    m_dir.writeFile("in/bad.FAX", "no TIFF here");
    std::vector<std::string> lines;
    std::vector<std::pair<QString, QString>> notices;
    MainOptions o = options(3600 * 1000);
    o.log = [&](LogLevel, const std::string& line) { lines.push_back(line); };
    o.logFile = "/home/you/.local/state/vardale/vardale.log";
    o.showNotice = [&](const QString& title, const QString& text) { notices.emplace_back(title, text); };
    TForm1 form(o);
    form.Timer1Timer();  // the splash's tick

    form.Timer1Timer();
    EXPECT_EQ(m_beeps, 1);
    // The failure, and after the first poll the count of what still fails.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("failed bad.FAX: not a TIFF file (ETiffError TIFFOpen: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "1 source still fails and stays in the collection folder: bad.FAX");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Vardale");
    // The notice gives the plain cause; libtiff's own words stay in the log.
    EXPECT_EQ(notices[0].second.toStdString(),
              "bad.FAX could not be converted: not a TIFF file. It stays in the collection folder.");

    // The same version fails again: the beep as ever, nothing more.
    form.Timer1Timer();
    EXPECT_EQ(m_beeps, 2);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(notices.size(), 1u);

    // A new version of it and another failing source: both logged, one notice.
    m_dir.writeFile("in/bad.FAX", "still no TIFF here");
    m_dir.writeFile("in/worse.FAX", "nor here");
    form.Timer1Timer();
    EXPECT_EQ(m_beeps, 4);
    EXPECT_EQ(lines.size(), 4u);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].second, "2 files could not be converted and stay in the collection folder. "
                                 "Details are in the log: /home/you/.local/state/vardale/vardale.log");

    // The destination folder goes: one notice when that begins, none while it lasts.
    std::filesystem::remove_all(m_outDir);
    form.Timer1Timer();
    form.Timer1Timer();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].second.toStdString(),
              "The destination folder " + m_outDir + " is missing; sources wait in the collection folder.");
    EXPECT_EQ(m_beeps, 4);

    // The menu and the tooltip are what they were.
    EXPECT_EQ(form.PopupMenu1->actions().size(), 3);
    EXPECT_EQ(form.TrayIcon->toolTip(), "Brenlow auto image converter");
}

TEST_F(MainTest, HeadlessPollsAtOnceWithoutSplashOrTrayIcon)
{
    storeFolders(3600);
    testsupport::WriteFileBytes(in("fax1.FAX"), BilevelTiff(1));
    std::vector<std::string> lines;
    std::vector<QString> notices;
    MainOptions o = options(3600 * 1000);
    o.headless = true;
    o.log = [&](LogLevel, const std::string& line) { lines.push_back(line); };
    TForm1 form(o);
    QSignalSpy polls(&form, &TForm1::pollDone);
    EXPECT_TRUE(form.IsResident());
    EXPECT_FALSE(form.TrayIcon->isVisible());

    ASSERT_TRUE(polls.wait(5000));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(exists(out("fax1.tif")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("converted fax1.FAX: 1 page into fax1.tif in ", 0), 0u) << lines[0];
    // Then one poll every interval.
    EXPECT_EQ(form.Timer1.interval(), 3600u * 1000u);
    EXPECT_TRUE(form.Timer1.isActive());
}

// An output type the converter does not know, or a suffix that names the other format, is
// taken as it is but told: a warning each in the log and one notice, when the settings are
// loaded and again when they are accepted; an accepted change also writes its new values.
TEST_F(MainTest, OddOutputTypesAndSuffixesAreToldWhenLoadedAndWhenAccepted)
{
    const std::string unknown = "output type \"Group5\" is not known (None, Packbits, Group3_1d, Group3_2d, "
                                "Group4, PDF or SearchablePDF): the outputs are written as uncompressed TIFF images";
    const struct {
        const char* type;
        const char* suffix;
        std::vector<std::string> warnings;
        bool searchable = false;  // the line of values names the languages
    } cases[] = {
        {"Group4", "tif", {}},
        {"PDF", "pdf", {}},
        {"SearchablePDF", "pdf", {}, true},
        {"Group5", "tif", {unknown}},
        {"PDF", "tif", {"output type PDF with output suffix \"tif\": PDF documents are written under .tif names"}},
        {"pdf", "TIFF", {"output type pdf with output suffix \"TIFF\": PDF documents are written under .TIFF names"}},
        {"Group4",
         "PDF",
         {"output type \"Group4\" with output suffix \"PDF\": TIFF images are written under .PDF names"}},
        {"Group5",
         "pdf",
         {unknown, "output type \"Group5\" with output suffix \"pdf\": TIFF images are written under .pdf names"}},
    };
    storeFolders(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " ." + c.suffix);
        store(QStringLiteral("Format/TiffOutputType"), QString::fromUtf8(c.type));
        store(QStringLiteral("Settings/OutputSuffix"), QString::fromUtf8(c.suffix));
        std::vector<std::string> lines;
        std::vector<QString> notices;
        MainOptions o = options(3600 * 1000);
        o.log = [&](LogLevel level, const std::string& line) {
            if (level != LogLevel::Info || line.rfind("settings changed: ", 0) == 0)
                lines.push_back(line);
        };
        o.showNotice = [&](const QString&, const QString& text) { notices.push_back(text); };
        o.runDialog = [](TfrmSettings&) { return int(QDialog::Accepted); };
        TForm1 form(o);
        EXPECT_EQ(lines, c.warnings);
        EXPECT_EQ(notices.size(), c.warnings.empty() ? 0u : 1u);
        if (!notices.empty()) {
            EXPECT_TRUE(notices[0].contains(QString::fromStdString(c.warnings.back()))) << notices[0].toStdString();
        }

        // Accepted unchanged: the line of values, then the same warnings once more.
        lines.clear();
        form.Settings1->trigger();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "settings changed: collection folder " + m_inDir + " (suffix FAX), destination folder " +
                                m_outDir + " (suffix " + c.suffix + "), output type " + c.type +
                                (c.searchable ? " (languages " + DefaultSettings().OcrLanguages + ")" : "") +
                                ", one file per page No (separator \".\"), poll every 10 s");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.warnings);
        EXPECT_EQ(notices.size(), c.warnings.empty() ? 0u : 2u);
    }
}

}  // namespace
