// Tests of the program's icon set: a picture drawn for each theme size, the 16-colour picture at 32 x 32.
#include "app/tray/MakerParts.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

TEST(ProgramIconSet, HoldsAPictureDrawnForEveryThemeSize)
{
    const QIcon icon = ProgramIconSet();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        // A picture of the asked size itself, not a neighbour scaled to fit: any
        // file in the set of another size than its name says shows up here.
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
    }
    EXPECT_EQ(sizes.size(), 8);
}

TEST(ProgramIconSet, ShowsTheSixteenColourPictureAtThirtyTwo)
{
    const QImage tray = ProgramIconSet().pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage classic = QImage(QStringLiteral(":/vardale/Vardale32.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(classic.isNull());
    EXPECT_EQ(tray, classic);
}

}  // namespace
