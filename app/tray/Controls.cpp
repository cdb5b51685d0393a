// FolderEdit and SpinEdit: the folder field and the range-correcting spin edit.
#include "app/tray/Controls.h"

#include "app/tray/ErrorDisplay.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <optional>

// The line edit holds the field's only copy of the path: typing, setText and a pick in browse all
// end there, and text reads it back. Both children are owned by this widget.
FolderEdit::FolderEdit(QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this)), m_browse(new QToolButton(this))
{
    m_browse->setText(QStringLiteral("..."));
    m_browse->setFocusPolicy(Qt::NoFocus);
    m_browse->setToolTip(QStringLiteral("Browse for a folder"));
    setFocusProxy(m_edit);
    connect(m_browse, &QToolButton::clicked, this, [this] { Guarded([this] { browse(); }); });
}

QString FolderEdit::text() const
{
    return m_edit->text();
}

void FolderEdit::setText(const QString& text)
{
    m_edit->setText(text);
}

void FolderEdit::resizeEvent(QResizeEvent*)
{
    // The button is a square as wide as the field is high: at 200 by 24 the edit gets 176 pixels
    // and the button starts at x = 176.
    const int button = height();
    m_edit->setGeometry(0, 0, width() - button, height());
    m_browse->setGeometry(width() - button, 0, button, height());
}

void FolderEdit::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select a folder"), text());
    // A cancelled dialog returns an empty string, which must not wipe the path already entered.
    if (!folder.isEmpty())
        setText(QDir::toNativeSeparators(folder));
}

namespace {

// Sign and digits, blanks around them (any that Qt counts as such) allowed.
std::optional<int64_t> wholeNumberOf(const QString& text)
{
    return platform::ParseWholeNumber(text.trimmed().toStdString());
}

}  // namespace

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int SpinEdit::valueOfText(const QString& text) const
{
    const std::optional<int64_t> value = wholeNumberOf(text);
    if (!value)
        return minimum();
    // Clamped while still 64 bits wide, so the narrowing cannot wrap: with a maximum of 60,
    // 3000000000 gives 60.
    return static_cast<int>(std::clamp<int64_t>(*value, minimum(), maximum()));
}

QValidator::State SpinEdit::validate(QString& input, int&) const
{
    const QString t = input.trimmed();
    if (t.isEmpty() || t == QLatin1String("+") || t == QLatin1String("-"))
        return QValidator::Intermediate;
    const std::optional<int64_t> value = wholeNumberOf(t);
    if (!value)
        return QValidator::Invalid;
    // A number out of range or with blanks around it stays Intermediate: it can be typed on, and
    // fixup rewrites it when editing ends. With a range of 1 to 60, "75" becomes "60" and " 5 "
    // becomes "5".
    if (*value >= minimum() && *value <= maximum() && t == input)
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void SpinEdit::fixup(QString& input) const
{
    input = QString::number(valueOfText(input));
}

int SpinEdit::valueFromText(const QString& text) const
{
    return valueOfText(text);
}
