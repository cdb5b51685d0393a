// FolderEdit and SpinEdit: the folder field and the range-correcting spin edit.
#include "app/Controls.h"

#include "app/ErrorDisplay.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

// Two input widgets for forms. The folder field keeps its path only in its line edit, so typed
// text, setText and a folder picked through the button all end up in one place that text() reads.
// The spin edit lets a whole number outside its range be typed: validate calls it Intermediate,
// and fixup and valueFromText both go through valueOfText, which brings it to the nearest bound.
FolderEdit::FolderEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_browse(new QToolButton(this))
{
    m_browse->setText(QStringLiteral("..."));
    // Keeps the button out of the tab order and lets a click on it leave the focus in the line
    // edit.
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
    // A cancelled dialog returns an empty string, and the field then keeps its text.
    if (!folder.isEmpty())
        setText(QDir::toNativeSeparators(folder));
}

namespace {

// Sign and digits, blanks around them allowed.
bool isWholeNumberText(const QString& text, bool& negative, QString& digits)
{
    const QString t = text.trimmed();
    int i = 0;
    negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    digits = t.mid(i);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

}  // namespace

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int SpinEdit::valueOfText(const QString& text) const
{
    bool negative = false;
    QString digits;
    if (!isWholeNumberText(text, negative, digits))
        return minimum();
    bool ok = false;
    const qlonglong magnitude = digits.toLongLong(&ok);
    // Too many digits for a 64-bit number: far beyond either bound.
    if (!ok)
        return negative ? minimum() : maximum();
    // Negation cannot overflow, as digits hold no sign and magnitude is therefore at least 0. The
    // bounds are compared in 64 bits, before the cast to int could cut anything off.
    const qlonglong value = negative ? -magnitude : magnitude;
    if (value < minimum())
        return minimum();
    if (value > maximum())
        return maximum();
    return static_cast<int>(value);
}

QValidator::State SpinEdit::validate(QString& input, int&) const
{
    const QString t = input.trimmed();
    // Invalid would make Qt refuse the keystroke, so the field could not be emptied or a sign
    // typed first.
    if (t.isEmpty() || t == QLatin1String("+") || t == QLatin1String("-"))
        return QValidator::Intermediate;
    bool negative = false;
    QString digits;
    if (!isWholeNumberText(t, negative, digits))
        return QValidator::Invalid;
    bool ok = false;
    const qlonglong magnitude = digits.toLongLong(&ok);
    const qlonglong value = negative ? -magnitude : magnitude;
    // Blanks around a number leave it Intermediate, so that fixup rewrites it without them. With a
    // range of 1 to 60, "99" is Intermediate too and becomes "60".
    if (ok && value >= minimum() && value <= maximum() && t == input)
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
