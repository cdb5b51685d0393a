// The help file "Vardale" (Vardale.html): where it is, its topics by help context, and showing it.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// Help contexts of the settings dialog; 0 means "none, ask the parent".
inline constexpr int kHelpContextDialog = 100;
inline constexpr int kHelpContextPages = 200;

// The help file: the installed Vardale.html next to the program
// (<prefix>/share/vardale/Vardale.html, also in the build tree), else the one in
// the user's or the system's data folders, else a copy of the one built into the
// program, written to the cache folder. Empty when none can be had.
QString HelpFilePath();

// The address of a topic: the file itself for the contents (context 0), the
// anchor "context-<n>" for a help context.
QUrl HelpUrl(int context);

// What is handed to the desktop to open a topic: the address itself for the
// contents; for an anchor, a small page written to the cache folder that forwards
// to it (xdg-open gives a browser the file's path and drops the anchor). Empty when
// that page cannot be written.
QUrl HelpLaunchUrl(const QUrl& topic);

// Shows the contents of the help file: through the desktop (its browser), or, where
// nothing of the desktop opens it (no xdg-open, no browser known), in a window of the
// program's own. Throws std::runtime_error naming the cause when it cannot.
void ShowHelpContents();
// Shows the topic of a help context (0: the contents). Throws std::runtime_error.
void ShowHelpContext(int context);

// Gives a widget a help context; HelpContextOf finds the context of a widget or
// of its nearest parent that has one (0 when none has).
void SetHelpContext(QWidget* widget, int context);
int HelpContextOf(const QWidget* widget);

// Replaces what opens a help address (tests record it); an empty function restores
// QDesktopServices with HelpLaunchUrl. Returns the opener it replaced.
using HelpOpener = std::function<bool(const QUrl& url)>;
HelpOpener SetHelpOpener(HelpOpener opener);
