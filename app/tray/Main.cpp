// TForm1: splash and tray, the timer ticks that run the poll, the settings dialog's apply, closing.
#include "app/tray/Main.h"

#include "app/core/Identity.h"
#include "app/tray/ErrorDisplay.h"
#include "app/tray/Help.h"
#include "app/tray/Settings.h"
#include "app/tray/SystemBeep.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kSplashWidth = 302;
constexpr int kSplashHeight = 193;

}  // namespace

uint32_t PollPeriodMs(int32_t pollInterval)
{
    if (pollInterval <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(pollInterval) * 1000u, UINT32_MAX));
}

TForm1::TForm1(MainOptions options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_options(std::move(options)),
      m_settings(DefaultSettings()), m_job(
                                         m_settings, m_files, [this] { beep(); }, m_options.settleMs),
      m_log(
          m_options.log, [this](const Notice& notice) { showNotice(notice); }, m_options.logFile),
      m_poller(m_settings, m_job,
               PollHooks{
                   [this] { Timer1.stop(); },
                   [this] { Timer1.start(); },
                   [] { QCoreApplication::processEvents(QEventLoop::AllEvents); },
                   [this](const std::string& name, int result) { emit jobDone(QString::fromStdString(name), result); },
               },
               &m_log)
{
    setWindowTitle(QString::fromUtf8(kProductName));
    setFont(FormFont());
    setFixedSize(kSplashWidth, kSplashHeight);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, kSplashWidth, kSplashHeight);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    MakeWhite(Panel1);
    Maker = AddMakerParts(Panel1);
    Label1 = new QLabel(QStringLiteral("Initializing..."), Panel1);
    Label1->move(216, 104);
    Label1->adjustSize();

    PopupMenu1 = new QMenu(this);
    Close1 = PopupMenu1->addAction(QStringLiteral("Close Vardale"));
    // "&&" shows as one ampersand.
    Settings1 = PopupMenu1->addAction(QStringLiteral("Settings && About"));
    Help1 = PopupMenu1->addAction(QStringLiteral("Help"));
    connect(Close1, &QAction::triggered, this, [this] { Guarded([this] { Close1Click(); }); });
    connect(Settings1, &QAction::triggered, this, [this] { Guarded([this] { Settings1Click(); }); });
    connect(Help1, &QAction::triggered, this, [this] { Guarded([this] { Help1Click(); }); });

    LoadProgramResources();
    // Activation (a click, a double click) does nothing: the menu is the tray's only use.
    TrayIcon = new QSystemTrayIcon(ProgramIconSet(), this);
    TrayIcon->setToolTip(QStringLiteral("Brenlow auto image converter"));
    TrayIcon->setContextMenu(PopupMenu1);
    // Without a display there is no tray to show it in (Qt warns when asked to).
    if (HasDisplay() && !m_options.headless) {
        TrayIcon->show();
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            m_log.Write(LogLevel::Warning, "no notification area (tray) on this desktop: Vardale runs without an icon; "
                                           "`vardale --quit` stops it");
    }

    Timer1.setInterval(m_options.firstTickMs);
    connect(&Timer1, &PollTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    Timer1.start();

    std::string adjusted;
    LoadSettings(m_settings, &adjusted);
    if (!adjusted.empty())
        m_log.Write(LogLevel::Warning, adjusted);
    tellSettings(false);
    // Watched from the start, so that a writer who pauses before the first poll is seen.
    m_job.SetWriterWatch(&m_watch);
    m_watch.Follow(m_settings.TiffInputDir);

    if (m_options.headless) {
        m_resident = true;
        Timer1.setInterval(PollPeriodMs(m_settings.PollInterval));
        Timer1.start();
        QTimer::singleShot(0, this, [this] { Guarded([this] { Timer1Timer(); }); });
    }
}

TForm1::~TForm1()
{
    Timer1.stop();
    TrayIcon->hide();
}

void TForm1::ShowSplash()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(kSplashWidth / 2, kSplashHeight / 2));
    }
    show();
}

void TForm1::Timer1Timer()
{
    if (!m_resident) {
        m_resident = true;
        hide();
        Timer1.setInterval(PollPeriodMs(m_settings.PollInterval));
        return;
    }
    // The collection folder may have changed in the settings since the last poll.
    m_watch.Follow(m_settings.TiffInputDir);
    if (!m_poller.Poll())
        return;
    // The close ran between two jobs; the jobs after it may have left work files.
    if (m_closed)
        FormClose();
    emit pollDone();
}

int TForm1::ConvertFile(const std::string& fileName)
{
    return m_job.ConvertFile(fileName);
}

void TForm1::Close1Click()
{
    close();
}

void TForm1::Help1Click()
{
    ShowHelpContents();
}

void TForm1::Settings1Click()
{
    // The dialog is modal; a second request while it is open brings it forward.
    if (m_dialogOpen) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->raise();
            modal->activateWindow();
        }
        return;
    }
    m_dialogOpen = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_dialogOpen};

    TfrmSettings dialog;
    dialog.Fill(m_settings);
    const int result = m_options.runDialog ? m_options.runDialog(dialog) : dialog.exec();
    if (result == QDialog::Accepted)
        ApplySettings(dialog);
}

void TForm1::ApplySettings(const TfrmSettings& dialog)
{
    const auto write = [this](SettingId id, const std::string& text) {
        if (m_options.writeSetting)
            m_options.writeSetting(id, text);
        else
            WriteSetting(id, text);
    };
    // Each value is stored first and only then taken over, so that memory and the
    // store agree also about the value whose write failed.
    const auto text = [&](SettingId id, const QString& value, std::string& field) {
        const std::string s = value.toStdString();
        write(id, s);
        field = s;
        DeriveSettings(m_settings);
    };
    text(SettingId::TiffInputDir, dialog.InPath->text(), m_settings.TiffInputDir);
    text(SettingId::TiffInputSuffix, dialog.InSuffix->text(), m_settings.TiffInputSuffix);
    text(SettingId::TiffOutputDir, dialog.OutPath->text(), m_settings.TiffOutputDir);
    text(SettingId::OutputSuffix, dialog.OutSuffix->text(), m_settings.OutputSuffix);
    text(SettingId::TiffOutputType, dialog.OutType->currentText(), m_settings.TiffOutputType);
    // Stored only when it could be edited: the languages of another type's Ok stay
    // as they are (unstored, they follow the user's locale).
    if (dialog.OcrLanguages->isEnabled())
        text(SettingId::OcrLanguages, dialog.OcrLanguages->text(), m_settings.OcrLanguages);
    text(SettingId::MultiPages, dialog.OutSinglePages->currentText(), m_settings.MultiPages);
    text(SettingId::SinglePageSep, dialog.OutSPSeparator->text(), m_settings.SinglePageSep);
    const int32_t seconds = dialog.PollSeconds();
    write(SettingId::PollInterval, std::to_string(seconds));
    m_settings.PollInterval = seconds;
    tellSettings(true);

    Timer1.setInterval(PollPeriodMs(m_settings.PollInterval));
    Timer1.start();
}

void TForm1::tellSettings(bool changed)
{
    if (changed)
        m_log.Write(LogLevel::Info, SettingsChangeLine(m_settings));
    const std::vector<std::string> warnings = SettingsWarnings(m_settings);
    std::string text;
    for (const std::string& warning : warnings) {
        m_log.Write(LogLevel::Warning, warning);
        text += (text.empty() ? "" : "\n") + warning;
    }
    if (!text.empty())
        showNotice(Notice{kProductName, "Settings: " + text + "."});
}

void TForm1::FormClose()
{
    DeleteWorkFiles(m_settings, m_files);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    m_closed = true;
    Guarded([this] { FormClose(); });
    event->accept();
    emit ended();
}

void TForm1::showNotice(const Notice& notice)
{
    const QString title = QString::fromStdString(notice.title);
    const QString text = QString::fromStdString(notice.text);
    if (m_options.showNotice)
        m_options.showNotice(title, text);
    else if (TrayIcon->isVisible())
        TrayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
}

void TForm1::beep()
{
    if (m_options.beep)
        m_options.beep();
    else
        SystemBeep();
}
