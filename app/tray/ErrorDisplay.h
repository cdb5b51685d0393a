// The application title and its standard error display, with the catch-all that every Qt slot runs under.
#pragma once

#include "app/core/Identity.h"

#include <QString>

#include <functional>
#include <utility>

// Shows an error to the user: a critical message box titled with the application
// title. Without a display (the offscreen platform, where nobody could close a box)
// the text goes to standard error instead. Never throws.
void ShowStandardError(const QString& text);

// False on the offscreen and minimal platforms, where nothing is shown to anyone.
bool HasDisplay();

// The message box itself, whatever the platform: modal, returns when it is closed.
void ShowErrorBox(const QString& text);

// Replaces what ShowStandardError does (tests record the texts); an empty function
// restores the default. Returns the display it replaced.
using ErrorDisplay = std::function<void(const QString& text)>;
ErrorDisplay SetErrorDisplay(ErrorDisplay display);

// The text of the exception being handled; call inside a catch block only.
QString CurrentExceptionText();

// Runs a slot's body; whatever it throws is shown by ShowStandardError, since an
// exception must not leave a Qt slot.
template <class Body>
void Guarded(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        ShowStandardError(CurrentExceptionText());
    }
}
