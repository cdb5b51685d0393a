// TfrmSettings: builds the two pages at their design places and fills them from the settings record.
#include "app/tray/Settings.h"

#include "app/core/Identity.h"
#include "app/tray/ErrorDisplay.h"
#include "app/tray/Help.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include <algorithm>

namespace {

// The client area; with a usual title bar and frame the window measures about 406 x 389.
constexpr int kClientWidth = 400;
// The buttons start at y = 328 and are 25 high, so they end at 353 and leave 11 pixels below them.
constexpr int kClientHeight = 364;

constexpr int kLabelX = 8;
// The same height as the edits and combo boxes, so a vertically centred caption lines up with the
// text of its control.
constexpr int kRowHeight = 21;

// A row's caption at x = 8, in the room left of its control. The captions were
// measured for a narrow face; in a wider one a caption that would reach its
// control is narrowed (horizontal stretch) or, given leave, wrapped onto two lines.
QLabel* rowLabel(QWidget* page, const QString& caption, int y, QWidget* buddy, bool mayWrap = false)
{
    auto* label = new QLabel(caption, page);
    label->setBuddy(buddy);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The room ends 3 pixels short of the control: for one at x = 98 it is 98 - 8 - 3 = 87. The
    // control must therefore have its geometry before its caption is made.
    const int room = buddy->x() - kLabelX - 3;
    int width = label->fontMetrics().horizontalAdvance(caption) + 1;
    if (width > room && mayWrap) {
        label->setWordWrap(true);
        const int height = label->heightForWidth(room);
        // The wrapped label is centred on its row and may stick out above and below it. At a
        // height of 26 the offset is (21 - 26) / 2 = -2, so a row at y = 184 gets its label at
        // 182.
        label->setGeometry(kLabelX, y + (kRowHeight - height) / 2, room, height);
        return label;
    }
    if (width > room) {
        QFont narrow = label->font();
        // The stretch is a percentage: a caption 100 wide with room for 87 gets 87. At 160 wide
        // the result would be 54, and the floor of 60 applies to keep the text readable.
        narrow.setStretch(std::max(60, 100 * room / width));
        label->setFont(narrow);
        // Measured again in the narrowed font. The cap matters when the floor of 60 still leaves
        // the caption too wide: its end is then cut off instead of running under the control.
        width = std::min(room, label->fontMetrics().horizontalAdvance(caption) + 1);
    }
    label->setGeometry(kLabelX, y, width, kRowHeight);
    return label;
}

QPushButton* button(QWidget* dialog, const QString& caption, int x, int y)
{
    auto* b = new QPushButton(caption, dialog);
    b->setGeometry(x, y, 75, 25);
    return b;
}

QComboBox* combo(QWidget* page, const QStringList& items, const QString& designText)
{
    auto* box = new QComboBox(page);
    box->setEditable(true);
    box->addItems(items);
    // Typed text is taken as it stands: no completion, no new items.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    // In an editable box this sets the text itself, so it need not be one of the items.
    box->setCurrentText(designText);
    return box;
}

}  // namespace

// The order of steps counts here: the font is set before the captions are measured, the tab pages
// exist before the build methods fill them, and all controls exist before the tab order is set.
TfrmSettings::TfrmSettings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Settings"));
    setFont(FormFont());
    // Everything is placed by coordinates without a layout, so a resized window would not
    // rearrange its contents.
    setFixedSize(kClientWidth, kClientHeight);
    SetHelpContext(this, kHelpContextDialog);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(8, 13, 377, 305);
    SetHelpContext(PageControl1, kHelpContextPages);

    TabSheet3 = new QWidget;
    // TabSheet1 gets no context of its own. Help asked from a control there that has none either
    // is looked up further out, at PageControl1.
    SetHelpContext(TabSheet3, kHelpContextDialog);
    TabSheet1 = new QWidget;
    PageControl1->addTab(TabSheet3, QStringLiteral("About"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Settings"));

    btnOk = button(this, QStringLiteral("&Ok"), 216, 328);
    btnCan = button(this, QStringLiteral("&Cancel"), 296, 328);
    Button1 = button(this, QStringLiteral("&Help"), 120, 328);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCan, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });

    // A shortcut made on the dialog works while its window is active, whichever child has the
    // focus.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] { Guarded([this] { ShowContextHelp(); }); });

    buildAboutPage();
    buildSettingsPage();

    // Tab order: the page control, the active page's controls, Ok, Cancel, Help.
    QWidget* order[] = {PageControl1,   InPath,   InSuffix,       OutPath, OutSuffix, OutType, OcrLanguages,
                        OutSPSeparator, PollSecs, OutSinglePages, btnOk,   btnCan,    Button1};
    // Each call links one neighbouring pair, so the 13 widgets take 12 calls. OutSinglePages
    // follows PollSecs here although it stands above it on the page.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    PageControl1->setCurrentWidget(TabSheet3);
}

void TfrmSettings::buildAboutPage()
{
    Panel1 = new QFrame(TabSheet3);
    Panel1->setGeometry(24, 40, 321, 209);
    // A lowered outer and a raised inner line: a groove around the white panel.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    MakeWhite(Panel1);
    // AddMakerParts registers the resources itself, so nothing needs loading beforehand.
    Maker = AddMakerParts(Panel1);
    Version = new QLabel(QStringLiteral("Version %1").arg(QLatin1String(kVardaleShortVersion)), Panel1);
    Version->move(208, 104);
    Version->adjustSize();
}

void TfrmSettings::buildSettingsPage()
{
    QWidget* page = TabSheet1;

    // The texts given to the controls on this page are starting values, which Fill replaces with
    // the stored ones.
    InPath = new FolderEdit(page);
    InPath->setGeometry(98, 24, 241, 21);
    InPath->setText(QStringLiteral("c:\\testprint"));

    InSuffix = new QLineEdit(QStringLiteral("FAX"), page);
    InSuffix->setGeometry(97, 56, 121, 21);

    OutPath = new FolderEdit(page);
    OutPath->setGeometry(97, 88, 241, 21);
    OutPath->setText(QStringLiteral("c:\\testprint"));

    OutSuffix = new QLineEdit(QStringLiteral("TIF"), page);
    OutSuffix->setGeometry(97, 120, 121, 21);

    QStringList outputTypes;
    for (const OutputType& type : kOutputTypes)
        outputTypes << QString::fromUtf8(type.name);
    OutType = combo(page, outputTypes, QStringLiteral("Group4"));
    OutType->setGeometry(96, 152, 123, 21);
    // Connected only after combo() has set its text. OutTypeChange uses OcrLanguages, which is
    // created below, so a signal before that would reach an unset pointer.
    connect(OutType, &QComboBox::currentTextChanged, this,
            [this](const QString& type) { Guarded([&] { OutTypeChange(type); }); });

    // Beside the type it serves, in the room the type's row leaves.
    OcrLanguages = new QLineEdit(QString::fromStdString(DefaultSettings().OcrLanguages), page);
    OcrLanguages->setGeometry(282, 152, 57, 21);
    // Matches the starting type Group4, for which no signal was handled.
    OcrLanguages->setEnabled(false);
    auto* languagesLabel = new QLabel(QStringLiteral("Languages"), page);
    languagesLabel->setBuddy(OcrLanguages);
    // Placed by hand because rowLabel puts its captions at x = 8. It ends at 227 + 53 = 280, two
    // pixels before the field.
    languagesLabel->setGeometry(227, 152, 53, kRowHeight);

    OutSinglePages = combo(page, {QString::fromUtf8(kMultiPagesNo), QString::fromUtf8(kMultiPagesYes)},
                           QString::fromUtf8(kMultiPagesNo));
    OutSinglePages->setGeometry(272, 184, 49, 21);

    OutSPSeparator = new QLineEdit(QStringLiteral("."), page);
    OutSPSeparator->setGeometry(128, 216, 25, 21);

    PollSecs = new SpinEdit(page);
    PollSecs->setRange(kMinPollInterval, kMaxPollInterval);
    PollSecs->setSingleStep(1);
    PollSecs->setValue(kDefaultPollInterval);
    PollSecs->setGeometry(98, 248, 121, 21);

    // The captions come last because rowLabel reads the place of each finished control.
    rowLabel(page, QStringLiteral("Collection folder"), 24, InPath);
    rowLabel(page, QStringLiteral("Input suffix"), 56, InSuffix);
    rowLabel(page, QStringLiteral("Destination folder"), 88, OutPath);
    rowLabel(page, QStringLiteral("Output suffix"), 120, OutSuffix);
    rowLabel(page, QStringLiteral("Output type"), 152, OutType);
    // The only caption allowed to wrap; its room is 272 - 8 - 3 = 261 pixels.
    rowLabel(page, QStringLiteral("Output multiple pages as separate single page files"), 184, OutSinglePages, true);
    rowLabel(page, QStringLiteral("Single page separator"), 216, OutSPSeparator);
    rowLabel(page, QStringLiteral("Poll Seconds"), 248, PollSecs);
}

void TfrmSettings::Fill(const ConverterSettings& settings)
{
    // The stored suffix is shown as it is, whatever the stored type.
    m_filling = true;
    InPath->setText(QString::fromStdString(settings.TiffInputDir));
    InSuffix->setText(QString::fromStdString(settings.TiffInputSuffix));
    OutPath->setText(QString::fromStdString(settings.TiffOutputDir));
    OutSuffix->setText(QString::fromStdString(settings.OutputSuffix));
    OcrLanguages->setText(QString::fromStdString(settings.OcrLanguages));
    // This can emit currentTextChanged and so run OutTypeChange. With m_filling set, a stored
    // suffix of tif beside a PDF type survives instead of turning into pdf.
    OutType->setCurrentText(QString::fromStdString(settings.TiffOutputType));
    // Called directly as well, since no signal comes when the box already shows this type. The
    // languages field is thus brought into line in either case.
    OutTypeChange(OutType->currentText());
    OutSinglePages->setCurrentText(QString::fromStdString(settings.MultiPages));
    OutSPSeparator->setText(QString::fromStdString(settings.SinglePageSep));
    PollSecs->setValue(settings.PollInterval);
    PageControl1->setCurrentWidget(TabSheet3);
    m_filling = false;
}

void TfrmSettings::OutTypeChange(const QString& type)
{
    // The box is editable, so this runs while a name is being typed. A partial or unknown name
    // such as "Grou" finds no type: the languages field is disabled and the suffix stays.
    const OutputType* chosen = FindOutputType(type.toStdString());
    OcrLanguages->setEnabled(chosen != nullptr && chosen->textLayer);
    if (m_filling || chosen == nullptr)
        return;
    // The suffix that goes with the other kind of type (tif or pdf) becomes the chosen one's.
    const QString other = QString::fromLatin1(chosen->compression ? kPdfOutputSuffix : kTiffOutputSuffix);
    // The whole suffix is compared, ignoring case. With Group4 chosen, "PDF" is replaced by the
    // type's own suffix, while "dat" or an existing "tif" is left alone.
    if (OutSuffix->text().compare(other, Qt::CaseInsensitive) == 0)
        OutSuffix->setText(QString::fromLatin1(OutputSuffixOf(*chosen)));
}

int32_t TfrmSettings::PollSeconds() const
{
    // Goes by the text now in the edit, so what was typed last is what counts.
    return PollSecs->valueOfText(PollSecs->text());
}

void TfrmSettings::Button1Click()
{
    ShowHelpContents();
}

void TfrmSettings::ShowContextHelp()
{
    // Null when no child of the dialog has had the focus; the dialog's own context then serves.
    QWidget* focused = focusWidget();
    ShowHelpContext(HelpContextOf(focused != nullptr ? focused : this));
}
