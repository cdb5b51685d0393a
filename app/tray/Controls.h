// Two input controls of the settings dialog: the folder field with a browse button and the whole-number spin edit.
#pragma once

#include <QSpinBox>
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A line edit with a browse button at its right end that picks a folder. The
// text is whatever the user typed or picked; nothing checks that the folder exists.
class FolderEdit : public QWidget {
public:
    explicit FolderEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_browse; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void browse();

    QLineEdit* m_edit;
    QToolButton* m_browse;
};

// A spin edit for whole numbers within its range, like the classic one: only
// signs and digits can be typed, any number of them; when the field loses the
// focus (or the value is read), a number outside the range goes to the nearer
// bound and a text that is no whole number ("", "-") becomes the minimum.
// QSpinBox alone refuses the keystroke that would pass the maximum and turns
// such texts into the minimum only.
class SpinEdit : public QSpinBox {
public:
    explicit SpinEdit(QWidget* parent = nullptr);

    // The value the text stands for, brought into the range as described above.
    int valueOfText(const QString& text) const;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;
};
