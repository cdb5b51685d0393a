// The maker's parts: two logos from the resources, the notice and the two address labels.
#include "app/tray/MakerParts.h"

#include "app/core/Identity.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace {

// The picture is stretched to exactly w x h, whatever its own size or proportions. The resources
// must be registered before the call, since QPixmap loads the file at once and a path that isn't
// found gives an empty label.
QLabel* picture(QWidget* panel, const QString& resource, int x, int y, int w, int h)
{
    auto* label = new QLabel(panel);
    label->setPixmap(QPixmap(resource));
    label->setScaledContents(true);
    label->setGeometry(x, y, w, h);
    return label;
}

QLabel* address(QWidget* panel, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, panel);
    QFont font = FormFont();
    font.setPixelSize(13);
    label->setFont(font);
    QPalette palette = label->palette();
    // Only these two colour roles change in the copied palette: navy text on white.
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    palette.setColor(QPalette::Window, Qt::white);
    label->setPalette(palette);
    // Without this a child label doesn't paint its Window colour, and the white set above would
    // have no effect.
    label->setAutoFillBackground(true);
    label->setCursor(Qt::PointingHandCursor);
    // Shown only: neither link nor selectable text.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setTextFormat(Qt::PlainText);
    label->move(x, y);
    // The size is worked out from the text and the current font, so this has to follow setFont and
    // setTextFormat.
    label->adjustSize();
    return label;
}

}  // namespace

// Q_INIT_RESOURCE must not stand inside a namespace.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

void LoadProgramResources()
{
    // A function-local static is initialised once, on the first call, even when threads race for
    // it. The comma expression runs initResources() and then yields true as the value to store.
    static const bool loaded = (initResources(), true);
    (void)loaded;
}

QIcon ProgramIconSet()
{
    LoadProgramResources();
    QIcon icon;
    for (int size : {16, 22, 24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/vardale/icons/%1.png").arg(size));
    // The list above leaves out 32, which this picture supplies.
    icon.addFile(QStringLiteral(":/vardale/Vardale32.png"));
    return icon;
}

QFont FormFont()
{
    // The windows were laid out for the narrow classic face; faces with the same
    // widths come first, then whatever sans-serif face the system has.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"), QStringLiteral("Nimbus Sans L"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    // The height is in pixels and not points, because the controls sit at fixed pixel places and
    // the text must not grow with the screen's DPI setting.
    font.setPixelSize(11);
    return font;
}

void MakeWhite(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

MakerParts AddMakerParts(QWidget* panel)
{
    // Has to come before the first picture(), which loads its pixmap from the resources straight
    // away.
    LoadProgramResources();
    MakerParts parts;
    parts.ProgramIcon = picture(panel, QStringLiteral(":/vardale/ProgramIcon.png"), 2, 32, 125, 40);
    parts.Image1 = picture(panel, QStringLiteral(":/vardale/Image1.png"), 170, 34, 120, 40);
    parts.Notice = new QLabel(QString::fromUtf8(kMakerNotice), panel);
    // Plain text keeps the line break inside the notice.
    parts.Notice->setTextFormat(Qt::PlainText);
    parts.Notice->move(16, 104);
    parts.Notice->adjustSize();
    parts.Label12 = address(panel, QString::fromUtf8(kHomepage), 16, 136);
    parts.Label13 = address(panel, QString::fromUtf8(kMail), 16, 160);
    return parts;
}
