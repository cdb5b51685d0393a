// vardale: the tray program's entry: command line, application, single-instance guard, log, main window, message loop.
#include "app/tray/ErrorDisplay.h"
#include "app/core/Identity.h"
#include "app/programs/Desktop.h"
#include "app/tray/Main.h"
#include "app/tray/MakerParts.h"
#include "app/programs/ProgramLog.h"
#include "app/store/SettingsStore.h"
#include "app/tray/SingleInstance.h"
#include "app/tray/StopSignals.h"
#include "imaging/qt/DibQt.h"
#include "platform/Folders.h"
#include "tiff/ImagingLibrary.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// How long "vardale --quit" waits for the instance's process to end.
constexpr int kQuitWaitSeconds = 10;

// What the arguments ask for before Qt has seen them: Qt's platform must be chosen
// before the application object exists, and without a display the default one
// would abort.
struct Start {
    bool noDisplay = false;  // no display could be had: run headless
};

Start choosePlatform(int argc, char** argv)
{
    bool explicitPlatform = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    bool headless = false;
    bool informational = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-platform") == 0 || std::strcmp(a, "--platform") == 0 ||
            std::strncmp(a, "-platform=", 10) == 0)
            explicitPlatform = true;
        else if (std::strcmp(a, "--headless") == 0)
            headless = true;
        else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "--version") == 0 ||
                 std::strcmp(a, "-v") == 0 || std::strcmp(a, "--quit") == 0)
            informational = true;
    }
    Start start;
    start.noDisplay = !explicitPlatform && !DesktopReachable();
    // Headless running, answering and asking the running instance need no screen;
    // a platform the user chose is left as it is.
    if (!explicitPlatform && (start.noDisplay || headless || informational))
        qputenv("QT_QPA_PLATFORM", HeadlessPlatform());
    return start;
}

// The default folders exist from the first start on, as the tray user finds them;
// folders of the user's own choice are never made (an unmounted share must stay
// visible as missing).
void makeDefaultFolders(const ConverterSettings& settings)
{
    for (const auto& [folder, fallback] :
         {std::pair{settings.TiffInputDir, DefaultInputDir()}, std::pair{settings.TiffOutputDir, DefaultOutputDir()}}) {
        // Flushed into their parents: an output converted into a folder that
        // never reached the disk would be lost with it.
        if (folder == fallback)
            (void)platform::MakeFolders(folder);
    }
}

int run(QApplication& app, bool headless)
{
    SingleInstance guard(SingleInstance::executableBaseName());
    const SingleInstance::Result guarded = guard.tryLock();
    // A second start ends here, before it has a window or a timer, with nothing to see.
    if (guarded == SingleInstance::Result::Running) {
        std::fputs("vardale: Vardale is already running; this start ends (vardale --quit stops it)\n", stderr);
        return 0;
    }

    ProgramLog log("vardale", true, DefaultLogFilePath());
    LogWriter writer = log.Writer();
    if (!log.FileProblem().empty())
        writer(LogLevel::Warning, "no log file: " + log.FileProblem());
    if (guarded == SingleInstance::Result::Unavailable)
        writer(LogLevel::Warning, "no single-instance guard: " + guard.problem().toStdString() +
                                      "; a later start would run beside this one, and vardale --quit cannot reach it");
    if (headless) {
        // Nobody would see a box: errors of the handlers go to the log.
        SetErrorDisplay([writer](const QString& text) { writer(LogLevel::Error, text.toStdString()); });
    }

    MainOptions options;
    options.log = writer;
    options.logFile = log.FilePath();
    options.headless = headless;
    try {
        TForm1 form(options);
        if (headless)
            makeDefaultFolders(form.Settings());
        const ConverterSettings& s = form.Settings();
        writer(LogLevel::Info, std::string(kProductName) + " " + kVardaleVersion + " started" +
                                   (headless ? " headless" : "") + ": collection folder " + s.TiffInputDir +
                                   ", destination folder " + s.TiffOutputDir);
        StopSignals stop;
        QObject::connect(&form, &TForm1::ended, &app, [] { QCoreApplication::exit(0); });
        QObject::connect(&stop, &StopSignals::received, &form, [&form] { Guarded([&form] { form.Close1Click(); }); });
        QObject::connect(&guard, &SingleInstance::quitRequested, &form,
                         [&form] { Guarded([&form] { form.Close1Click(); }); });
        if (!headless)
            form.ShowSplash();
        QApplication::exec();
        writer(LogLevel::Info, std::string(kProductName) + " stopped");
    } catch (...) {
        const QString text = CurrentExceptionText();
        if (headless)
            writer(LogLevel::Error, text.toStdString());
        else
            ShowStandardError(text);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Start start = choosePlatform(argc, argv);
    QApplication app(argc, argv);
    // The tray icon keeps the program alive once the splash is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kApplicationId));

    // Qt's own options (-platform, -display, ...) are gone from the arguments by now.
    QCommandLineParser parser;
    // The places as this user's environment makes them (XDG_CONFIG_HOME, XDG_STATE_HOME).
    const std::string logFile = DefaultLogFilePath();
    parser.setApplicationDescription(
        QStringLiteral("Converts fax and TIFF files arriving in a collection folder; lives in the notification area.\n"
                       "Settings: %1. Log: %2standard error.")
            .arg(QString::fromStdString(SettingsLocation()),
                 logFile.empty() ? QString() : QString::fromStdString(logFile) + QStringLiteral(" and ")));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Runs the poller alone: no splash, tray icon or message boxes; errors go to the log. "
                       "Makes the default folders ~/tifs/in and ~/tifs/out when the settings name them."));
    const QCommandLineOption quit(QStringLiteral("quit"),
                                  QStringLiteral("Asks the running Vardale to close, as its menu's Close Vardale "
                                                 "does, and waits until it has ended. Exit status 0 when it has, "
                                                 "1 when none was running or it did not end within 10 s."));
    parser.addOptions({help, version, headless, quit});
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())
                                  : parser.errorText();
        std::fprintf(stderr, "vardale: %s\n%s", error.toLocal8Bit().constData(),
                     parser.helpText().toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("vardale %s\n", kVardaleVersion);
        return 0;
    }
    if (parser.isSet(quit)) {
        SingleInstance guard(SingleInstance::executableBaseName());
        const SingleInstance::QuitResult result = guard.requestQuit(kQuitWaitSeconds * 1000);
        if (result == SingleInstance::QuitResult::Ended)
            return 0;
        if (result == SingleInstance::QuitResult::NotRunning)
            std::fputs("vardale: Vardale is not running\n", stderr);
        else
            std::fprintf(stderr, "vardale: Vardale did not close within %d s\n", kQuitWaitSeconds);
        return 1;
    }
    const bool runHeadless = parser.isSet(headless) || start.noDisplay;
    if (start.noDisplay && !parser.isSet(headless))
        std::fprintf(stderr, "vardale: %s: running headless\n", NoDesktopReason());

    LoadProgramResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vardale/Vardale32.png")));
    const ImagingLibrary imaging;
    InstallDibQtServices();
    const int status = run(app, runHeadless);
    RemoveDibQtServices();
    return status;
}
