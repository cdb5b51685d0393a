// The maker's parts shared by the splash and the About page: logos, notice, addresses, the form font.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;

// The maker's notice, as the splash and the About page show it above the addresses
// (kHomepage and kMail of app/core/Identity.h).
inline constexpr const char* kMakerNotice = "Vardale fax and TIFF converter\nFree software, MIT licence";

// Registers the built-in pictures and help file (":/vardale/..."); safe to call
// more than once. Whatever uses them calls it first.
void LoadProgramResources();

// The program's icon at every size the icon theme has, with the 16-colour 32 x 32
// picture as its 32 x 32 size, so that a tray of any height shows a picture drawn
// for that height instead of a scaled one.
QIcon ProgramIconSet();

// The windows' font: the classic 8-point dialog font, 11 pixels high, or a face
// of the same widths, or the system's sans-serif face.
QFont FormFont();

// The parts that the splash and the About page place alike on their white panel.
struct MakerParts {
    QLabel* ProgramIcon = nullptr;  // 125 x 40 at 2,32
    QLabel* Image1 = nullptr;       // 120 x 40 at 170,34
    QLabel* Notice = nullptr;       // at 16,104
    QLabel* Label12 = nullptr;      // web address at 16,136
    QLabel* Label13 = nullptr;      // e-mail address at 16,160
};

// Creates the parts as children of panel, at their places. The panel owns them.
MakerParts AddMakerParts(QWidget* panel);

// Gives a window or panel a plain white background.
void MakeWhite(QWidget* widget);
