// TestStore: a settings store of the test's own, and values put into it as another writer would.
#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <string>

namespace guitest {

// Points the program's settings store at an empty place for one test: a folder
// under dir (Linux: QSettings::setPath), or HKEY_CURRENT_USER\Vardale emptied
// (Windows, in the test's own Wine prefix).
void UseFreshStore(const std::string& dir);

// Stores value under key ("Settings/PollInterval") with QSettings: a text as text, a
// number or a list as the store's own type for it (on Windows REG_DWORD, REG_MULTI_SZ).
void StoreValue(const QString& key, const QVariant& value);

// What the store holds, group -> key -> value as text, read back as a new start would.
std::map<std::string, std::map<std::string, std::string>> StoredGroups();

// Everything the store holds, in one comparable text (Linux: the file's bytes).
std::string StoreSnapshot();

// Empties the store, as at a first start.
void ClearStore();

}  // namespace guitest
