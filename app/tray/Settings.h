// TfrmSettings: the settings dialog with its About and Settings pages.
#pragma once

#include "app/core/SettingsRecord.h"
#include "app/tray/Controls.h"
#include "app/tray/MakerParts.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

// The settings dialog. Fill() puts the current settings into its controls; the
// caller runs it modally and, when it ends with Accepted (Ok), reads the controls
// back. Cancel and the close box end it with Rejected. The parts keep their
// design names and are public so that the owner and the tests reach them.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // Puts the settings into the controls (the poll interval brought into the
    // spin edit's range) and shows the About page.
    void Fill(const ConverterSettings& settings);

    // The spin edit's value once its text has been brought into the range.
    int32_t PollSeconds() const;

    // The output type changed to type (chosen or typed, not filled in): PDF turns
    // an output suffix of tif (any case) into pdf, one of the TIFF types turns pdf
    // (any case) back into tif; any other suffix stays as it is. The languages
    // field is enabled while the type is SearchablePDF (any case), filled in too.
    void OutTypeChange(const QString& type);

    // Shows the contents of the help file (the Help button).
    void Button1Click();
    // Shows the topic of the help context of the focused control or of its
    // nearest parent that has one (the F1 key).
    void ShowContextHelp();

    QTabWidget* PageControl1;
    QWidget* TabSheet3;  // About
    QWidget* TabSheet1;  // Settings
    QPushButton* btnOk;
    QPushButton* btnCan;
    QPushButton* Button1;

    QFrame* Panel1;
    MakerParts Maker;
    QLabel* Version;

    FolderEdit* InPath;
    QLineEdit* InSuffix;
    FolderEdit* OutPath;
    QLineEdit* OutSuffix;
    QComboBox* OutType;
    QLineEdit* OcrLanguages;  // text recognition's languages, for SearchablePDF alone
    QComboBox* OutSinglePages;
    QLineEdit* OutSPSeparator;
    SpinEdit* PollSecs;

private:
    void buildAboutPage();
    void buildSettingsPage();

    bool m_filling = false;
};
