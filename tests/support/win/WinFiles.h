// Windows files as another program leaves them: held open with a share mode, marked with attributes.
// Without windows.h, whose names the imaging headers also use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace testsupport::win {

// What a holder may do with the file, and what it lets others do.
enum Access : uint32_t { Read = 1, Write = 2 };
enum Share : uint32_t { ShareNone = 0, ShareRead = 1, ShareWrite = 2, ShareDelete = 4 };

// Opens an existing file as another program would, and keeps it open until the
// returned object goes; nullptr when the file cannot be opened so.
std::shared_ptr<void> HoldOpen(const std::string& path, uint32_t access, uint32_t share);

// File attributes to set on a file (FILE_ATTRIBUTE_* underneath).
enum Attribute : uint32_t { Normal = 0, ReadOnly = 1, Hidden = 2, System = 4, Archive = 8 };
bool SetAttributes(const std::string& path, uint32_t attributes);

// Writes a file under a name that no plain path reaches (CON.FAX, "x.FAX."), through the
// \\?\ form of its full path, as a program of another system or a network share leaves it;
// false when it cannot. Whatever the name, the file's content is the bytes given.
bool PutUnderAnyName(const std::string& folder, const std::string& name, const std::string& content);
// The whole content of such a file; nothing when it cannot be read.
std::optional<std::string> ReadUnderAnyName(const std::string& folder, const std::string& name);

// The names in a folder, also one deeper than MAX_PATH, each as UTF-8; "." and ".." left out.
std::set<std::string> NamesIn(const std::string& folder);

}  // namespace testsupport::win
