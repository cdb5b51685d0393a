// TForm1: the main window (splash), the tray icon with its menu, the poll timer and the conversion job.
#pragma once

#include "app/core/ConversionLog.h"
#include "app/tray/MakerParts.h"
#include "app/tray/PollTimer.h"
#include "app/core/Poller.h"
#include "app/core/SettingsRecord.h"
#include "app/store/SettingsStore.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class TfrmSettings;

// What the window takes from its host; the defaults are the real program's.
struct MainOptions {
    // Period of Timer1 from the window's creation to its first tick (the splash time).
    uint32_t firstTickMs = 10000;
    // Minimum age of a source before the job takes it; none: the stored SettleSeconds.
    std::optional<int64_t> settleMs;
    // The job's failure sound; empty: SystemBeep().
    std::function<void()> beep;
    // Writes one stored value; empty: WriteSetting of the settings store.
    std::function<void(SettingId id, const std::string& text)> writeSetting;
    // Runs the filled settings dialog and returns its result; empty: exec().
    std::function<int(TfrmSettings& dialog)> runDialog;
    // Where the conversion log's lines go; empty: nowhere.
    LogWriter log;
    // The log file, named in the notice that points to the log.
    std::string logFile;
    // Shows a notice at the tray icon; empty: the icon's warning balloon, while the
    // icon is shown.
    std::function<void(const QString& title, const QString& text)> showNotice;
    // The poller alone: no splash and no tray icon; the first poll comes at once
    // (firstTickMs is not used), then one every poll interval.
    bool headless = false;
};

// The program's main window: shown as a borderless splash until the first tick of
// Timer1, which hides it for good; from then on every tick polls the collection
// folder. Owns the one ConverterSettings of the program, the tray icon and its
// menu, and the conversion log, which tells every poll's events and shows its
// notice at the tray icon. Closing it (the menu's "Close Vardale") deletes the two work files and
// emits ended(), on which the program ends.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window, shows the tray icon (not when headless; a display without
    // a tray host gets a warning in the log), starts Timer1 and loads the settings.
    // Throws ESettingsError when a stored value is of another type than text.
    explicit TForm1(MainOptions options = {});
    ~TForm1() override;

    // Centres the splash on the screen and shows it.
    void ShowSplash();

    // First tick: hides the window and sets Timer1 to the poll interval. Later
    // ticks: one poll (none while a poll runs). When the window was closed in the
    // middle of the poll, the work files that the remaining jobs left are deleted
    // once more at its end.
    void Timer1Timer();
    // Converts one file of the collection folder: 0, -1 or -2 (see ConversionJob).
    int ConvertFile(const std::string& fileName);
    void Close1Click();
    void Settings1Click();
    void Help1Click();

    // Takes the dialog's values over, in the dialog's order, each one written to
    // the store and then put into the settings; then gives Timer1 the poll interval
    // and enables it. A write that fails throws ESettingsError: the values before
    // it are in effect and stored, it and the ones after keep their former contents,
    // and Timer1 is left as it was.
    void ApplySettings(const TfrmSettings& dialog);

    ConverterSettings& Settings() { return m_settings; }
    ConversionLog& Log() { return m_log; }
    bool IsResident() const { return m_resident; }
    bool IsPolling() const { return m_poller.IsPolling(); }

    // The window's parts under their design names.
    QFrame* Panel1;
    MakerParts Maker;
    QLabel* Label1;
    QSystemTrayIcon* TrayIcon;
    QMenu* PopupMenu1;
    QAction* Close1;
    QAction* Settings1;
    QAction* Help1;
    PollTimer Timer1;

signals:
    // The window was closed; the program is to end.
    void ended();
    // One job of a poll finished.
    void jobDone(const QString& fileName, int result);
    // A poll ended.
    void pollDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void beep();
    void showNotice(const Notice& notice);
    // Writes what a person should know of the settings just loaded or accepted to the
    // log (a warning each) and shows it as a notice; changed adds the line of new values.
    void tellSettings(bool changed);

    MainOptions m_options;
    ConverterSettings m_settings;
    PlatformFileOperations m_files;
    // Sees the writers of sources that the copy's own check cannot see.
    platform::WriterWatch m_watch;
    ConversionJob m_job;
    ConversionLog m_log;
    Poller m_poller;
    bool m_resident = false;
    bool m_dialogOpen = false;
    bool m_closed = false;
};

// Timer1's period for a poll interval in seconds: seconds x 1000 as an unsigned
// 32-bit count (a negative interval gives 0, which never ticks).
uint32_t PollPeriodMs(int32_t pollInterval);
