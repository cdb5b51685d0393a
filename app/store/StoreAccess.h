// StoreAccess: the stored values as the system keeps them, read and written as text by section and name.
#pragma once

#include <optional>
#include <string>

// On Linux: QSettings in its native format, the file $XDG_CONFIG_HOME/Vardale.conf
// (or under the path QSettings::setPath gave) with its sections as groups
// (StoreAccess.cpp). On Windows: the registry key HKEY_CURRENT_USER\Vardale with its
// sections as subkeys and every value of the registry's text type, through the
// registry calls themselves (win/StoreAccess.cpp).

// Where the values live, for the user to read: a file's path or a registry key.
std::string StoreLocation();

// Makes the store exist, empty, when it does not yet. A failure is left to the first
// write to report.
void CreateStoreIfMissing();

// The stored text of a value; nothing when its section or the value is missing.
// Throws ESettingsError ("Invalid data type for 'name'") when the value holds
// another type than text.
std::optional<std::string> ReadStoredText(const char* section, const char* name);

// Writes text as the value's text, the section being created when missing, and
// makes it durable. False when the store cannot be written.
bool WriteStoredText(const char* section, const char* name, const std::string& text);
