// Tests of how a help topic reaches the desktop: the contents as they are, an anchor through a forwarding page.
#include "app/tray/Help.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

}  // namespace
