// The standard error display: a message box, or standard error when there is no display.
#include "app/tray/ErrorDisplay.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {

// Built on first use and handed out by reference, so that SetErrorDisplay can swap it in place. An
// empty function stands for the default display.
ErrorDisplay& replacedDisplay()
{
    static ErrorDisplay display;
    return display;
}

}  // namespace

bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ShowErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(kApplicationTitle), text);
}

void ShowStandardError(const QString& text)
{
    try {
        // The replacement comes first, so it gets the text on every platform, with or without a
        // display.
        if (const ErrorDisplay& display = replacedDisplay()) {
            display(text);
            return;
        }
        if (!HasDisplay()) {
            const QByteArray line =
                QString::fromUtf8(kApplicationTitle).toLocal8Bit() + ": " + text.toLocal8Bit() + "\n";
            std::fputs(line.constData(), stderr);
            std::fflush(stderr);
            return;
        }
        ShowErrorBox(text);
    } catch (...) {
        // Showing an error must not raise another.
    }
}

ErrorDisplay SetErrorDisplay(ErrorDisplay display)
{
    // The former display is moved out to the caller, who can pass it back later to restore it.
    return std::exchange(replacedDisplay(), std::move(display));
}

QString CurrentExceptionText()
{
    try {
        // Rethrows the exception being handled to sort it by type; with none being handled, this
        // ends the program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
