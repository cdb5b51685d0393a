// The help file: found on disk or taken from the resources, opened at a topic by the desktop's browser,
// or in a window of the program's own where the desktop has nothing that opens it.
#include "app/tray/Help.h"

#include "app/tray/MakerParts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QVariant>
#include <QWidget>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace {

const char* const kHelpName = "Vardale.html";
const char* const kHelpContextProperty = "vardaleHelpContext";

HelpOpener& replacedOpener()
{
    static HelpOpener opener;
    return opener;
}

QString cacheFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

// Writes content to the file unless it holds it already; false on failure.
bool writeIfChanged(const QString& target, const QByteArray& content)
{
    QFile existing(target);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return true;
    existing.close();
    QFile out(target);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

// The built-in copy, written where it can be opened, and rewritten when the
// program carries another version of it.
QString extractedHelp()
{
    const QString folder = cacheFolder();
    if (folder.isEmpty())
        return {};
    LoadProgramResources();
    const QString target = QDir(folder).filePath(QString::fromLatin1(kHelpName));
    QFile builtIn(QStringLiteral(":/vardale/") + QString::fromLatin1(kHelpName));
    if (!builtIn.open(QIODevice::ReadOnly))
        return {};
    return writeIfChanged(target, builtIn.readAll()) ? target : QString();
}

bool openWithDesktop(const QUrl& url)
{
    const QUrl launch = HelpLaunchUrl(url);
    return !launch.isEmpty() && QDesktopServices::openUrl(launch);
}

QPointer<QTextBrowser>& helpWindow()
{
    static QPointer<QTextBrowser> window;
    return window;
}

// The page in a window of the program's own, at the topic's anchor; its pictures and
// links are read from beside the file. The window stays until closed and is reused. A
// modal dialog (the settings) would block any other window, so then it is that dialog's.
// Throws std::runtime_error naming the cause when the page cannot be read.
void showInOwnWindow(const QUrl& url)
{
    QFile page(url.toLocalFile());
    const bool readable = page.open(QIODevice::ReadOnly);
    if (!readable || page.size() == 0)
        throw std::runtime_error("Unable to show the help file \"" + url.toLocalFile().toStdString() + "\": " +
                                 (readable ? std::string("the file is empty") : page.errorString().toStdString()));
    page.close();
    QWidget* owner = QApplication::activeModalWidget();
    QPointer<QTextBrowser>& window = helpWindow();
    if (window && window->parentWidget() != owner)
        delete window.data();
    if (!window) {
        window = new QTextBrowser(owner);
        window->setWindowFlag(Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("HelpWindow"));
        window->setWindowTitle(QStringLiteral("Vardale help"));
        window->setOpenExternalLinks(true);
        window->resize(760, 560);
    }
    window->setSource(url);
    window->show();
    window->raise();
    window->activateWindow();
}

void open(int context)
{
    const QUrl url = HelpUrl(context);
    if (url.isEmpty())
        throw std::runtime_error("Unable to find the help file \"Vardale\"");
    if (const HelpOpener& opener = replacedOpener()) {
        if (!opener(url))
            throw std::runtime_error("Unable to open the help file \"" + url.toLocalFile().toStdString() + "\"");
        return;
    }
    if (openWithDesktop(url))
        return;
    std::fprintf(stderr, "vardale: no program of the desktop opens %s; the help is shown in a window of its own\n",
                 url.toLocalFile().toLocal8Bit().constData());
    showInOwnWindow(url);
}

}  // namespace

QString HelpFilePath()
{
    const QString name = QString::fromLatin1(kHelpName);
    const QDir programDir(QApplication::applicationDirPath());
    const QString beside = programDir.filePath(QStringLiteral("../share/vardale/") + name);
    if (QFileInfo::exists(beside))
        return QFileInfo(beside).canonicalFilePath();
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("vardale/") + name);
    if (!installed.isEmpty())
        return installed;
    return extractedHelp();
}

QUrl HelpUrl(int context)
{
    const QString path = HelpFilePath();
    if (path.isEmpty())
        return {};
    QUrl url = QUrl::fromLocalFile(path);
    if (context != 0)
        url.setFragment(QStringLiteral("context-%1").arg(context));
    return url;
}

QUrl HelpLaunchUrl(const QUrl& topic)
{
    if (!topic.hasFragment())
        return topic;
    const QString folder = cacheFolder();
    if (folder.isEmpty())
        return {};
    // The address is percent-encoded, so it holds neither quotes nor angle brackets.
    const QString address = topic.toString(QUrl::FullyEncoded);
    const QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Vardale help</title>\n"
            "<meta http-equiv=\"refresh\" content=\"0; url=%1\">\n"
            "<script>location.replace(\"%1\");</script>\n</head>\n"
            "<body><p><a href=\"%1\">Vardale help</a></p></body>\n</html>\n")
            .arg(address);
    const QString target = QDir(folder).filePath(QStringLiteral("help-%1.html").arg(topic.fragment()));
    if (!writeIfChanged(target, page.toUtf8()))
        return {};
    return QUrl::fromLocalFile(target);
}

void ShowHelpContents()
{
    open(0);
}

void ShowHelpContext(int context)
{
    open(context);
}

void SetHelpContext(QWidget* widget, int context)
{
    widget->setProperty(kHelpContextProperty, context);
}

int HelpContextOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const int context = w->property(kHelpContextProperty).toInt();
        if (context != 0)
            return context;
    }
    return 0;
}

HelpOpener SetHelpOpener(HelpOpener opener)
{
    return std::exchange(replacedOpener(), std::move(opener));
}
