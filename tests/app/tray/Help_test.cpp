// Tests of how a help topic reaches the desktop: the contents as they are, an anchor through a forwarding
// page; and the program's own window where the desktop has nothing that opens it.
#include "app/tray/Help.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

TEST(HelpLaunch, ATopicOpensThroughAPageThatForwardsToItsAnchor)
{
    testsupport::TempDir cache;
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path()));

    const QUrl contents = HelpUrl(0);
    ASSERT_TRUE(contents.isLocalFile());
    EXPECT_EQ(HelpLaunchUrl(contents), contents);

    for (const int context : {kHelpContextDialog, kHelpContextPages}) {
        SCOPED_TRACE(context);
        const QUrl topic = HelpUrl(context);
        ASSERT_EQ(topic.fragment(), QStringLiteral("context-%1").arg(context));
        const QUrl launch = HelpLaunchUrl(topic);
        ASSERT_TRUE(launch.isLocalFile());
        EXPECT_FALSE(launch.hasFragment());
        EXPECT_TRUE(launch.toLocalFile().startsWith(QString::fromStdString(cache.path())))
            << launch.toLocalFile().toStdString();
        QFile page(launch.toLocalFile());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        const QString target = topic.toString(QUrl::FullyEncoded);
        EXPECT_TRUE(html.contains(QStringLiteral("http-equiv=\"refresh\" content=\"0; url=%1\"").arg(target)))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"%1\">").arg(target)));
    }
    qunsetenv("XDG_CACHE_HOME");
}

QTextBrowser* helpWindow()
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QStringLiteral("HelpWindow"))
            return qobject_cast<QTextBrowser*>(w);
    return nullptr;
}

// No xdg-open in PATH and no desktop (offscreen): the desktop opens nothing, so the page is
// shown in the program's own window at the topic, one window for every request, and no
// error is raised.
TEST(HelpLaunch, WithoutALauncherThePageOpensInTheProgramsOwnWindow)
{
    testsupport::TempDir cache;
    testsupport::TempDir emptyPath;
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path()));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(emptyPath.path()));

    const struct {
        int context;
        const char* heading;  // text of the section the topic begins
    } topics[] = {{0, "Vardale"}, {kHelpContextDialog, "The Settings & About dialog"}};
    QTextBrowser* first = nullptr;
    for (const auto& t : topics) {
        SCOPED_TRACE(t.context);
        EXPECT_NO_THROW(t.context == 0 ? ShowHelpContents() : ShowHelpContext(t.context));
        QTextBrowser* window = helpWindow();
        ASSERT_NE(window, nullptr);
        if (first == nullptr)
            first = window;
        EXPECT_EQ(window, first);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->source(), HelpUrl(t.context));
        EXPECT_TRUE(window->toPlainText().contains(QString::fromUtf8(t.heading)));
    }
    first->close();
    QApplication::processEvents();
    qputenv("PATH", path);
    qunsetenv("XDG_CACHE_HOME");
}

}  // namespace
