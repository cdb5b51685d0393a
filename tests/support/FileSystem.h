// The file system as the tests reach it on every system: a path from UTF-8 text, a file's modification time.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The path of UTF-8 text: its bytes as they are on POSIX, its characters in UTF-16 on Windows.
std::filesystem::path NativePath(const std::string& utf8);

// Sets the modification (and access) time of path to now + offsetSeconds, the
// link itself where path is a symbolic link. False when that fails.
bool SetModifiedTime(const std::string& path, int offsetSeconds);

}  // namespace testsupport
