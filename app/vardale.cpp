// vardale: the tray program's entry: application, single-instance guard, main window, message loop.
#include "app/ErrorDisplay.h"
#include "app/Main.h"
#include "app/MakerParts.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "imaging/EnDiGrph.h"
#include "imaging/qt/DibQt.h"
#include "tiff/EnTifGr.h"
#include "tiff/Enclib.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The tray icon keeps the program alive once the splash is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("vardale"));
    LoadProgramResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vardale/Vardale32.png")));
    Enclib::SilenceLibrary();
    EnDiGrphStartup();
    EnTifGrStartup();
    InstallDibQtServices();
    {
        SingleInstance guard(SingleInstance::executableBaseName());
        // A second start ends here, quietly, before it has a window or a timer.
        if (guard.tryLock() != SingleInstance::Result::Running) {
            try {
                TForm1 form;
                StopSignals stop;
                QObject::connect(&form, &TForm1::ended, &app, [] { QCoreApplication::exit(0); });
                QObject::connect(&stop, &StopSignals::received, &form,
                                 [&form] { Guarded([&form] { form.Close1Click(); }); });
                form.ShowSplash();
                QApplication::exec();
            } catch (...) {
                ShowStandardError(CurrentExceptionText());
            }
        }
    }
    RemoveDibQtServices();
    EnTifGrShutdown();
    EnDiGrphShutdown();
    return 0;
}
