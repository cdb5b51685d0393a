// The file operations' cases that every system answers alike: one table each, run by the POSIX and by the Windows tests.
#pragma once

#include "platform/FileOps.h"
#include "tests/support/FileResultPrint.h"
#include "tests/support/FileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fileopscases {

using platform::FileStatus;

// RenameNoReplace never replaces its target, and tells why it did not rename.
struct RenameCase {
    const char* name;
    bool targetTaken;
    bool sourcePresent;
    FileStatus expected;
};
inline constexpr RenameCase kRenameCases[] = {
    {"free target", false, true, FileStatus::Done},
    {"taken target", true, true, FileStatus::Taken},
    {"missing source", false, false, FileStatus::Absent},
};

// Renames b.hot to fax1.tif in dir as the case sets them up, and checks what it left.
inline void CheckRename(const RenameCase& c, const testsupport::TempDir& dir)
{
    SCOPED_TRACE(c.name);
    if (c.sourcePresent)
        dir.writeFile("b.hot", "new output");
    if (c.targetTaken)
        dir.writeFile("fax1.tif", "earlier output");
    const platform::FileResult renamed = platform::RenameNoReplace(dir.filePath("b.hot"), dir.filePath("fax1.tif"));
    EXPECT_EQ(renamed.Status(), c.expected) << renamed.Reason();
    if (c.expected == FileStatus::Done) {
        EXPECT_FALSE(dir.exists("b.hot"));
        EXPECT_EQ(dir.readFile("fax1.tif"), "new output");
        return;
    }
    EXPECT_TRUE(renamed.Error());
    if (c.sourcePresent) {
        EXPECT_EQ(dir.readFile("b.hot"), "new output");
    }
    if (c.targetTaken) {
        EXPECT_EQ(dir.readFile("fax1.tif"), "earlier output");
    }
}

// The kinds of path every system has.
enum class PathKind { File, Folder, Missing };

inline std::string Make(const testsupport::TempDir& dir, PathKind kind)
{
    switch (kind) {
    case PathKind::File:
        return dir.writeFile("file", "x");
    case PathKind::Folder:
        std::filesystem::create_directory(testsupport::NativePath(dir.filePath("folder")));
        return dir.filePath("folder");
    case PathKind::Missing:
        break;
    }
    return dir.filePath("missing");
}

// DeleteFile removes a file, says Absent where nothing is, and never removes a folder.
struct DeleteCase {
    const char* name;
    PathKind kind;
    bool deleted;
    FileStatus expected;  // when not deleted and the system says the same everywhere; Done: any failure
};
inline constexpr DeleteCase kDeleteCases[] = {
    {"file", PathKind::File, true, FileStatus::Done},
    {"nothing there", PathKind::Missing, false, FileStatus::Absent},
    {"folder", PathKind::Folder, false, FileStatus::Done},
};

inline void CheckDelete(const DeleteCase& c)
{
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = Make(dir, c.kind);
    const platform::FileResult result = platform::DeleteFile(path);
    EXPECT_EQ(static_cast<bool>(result), c.deleted) << result.Reason();
    if (!c.deleted && c.expected != FileStatus::Done) {
        EXPECT_EQ(result.Status(), c.expected);
    }
    if (c.kind == PathKind::File) {
        EXPECT_FALSE(dir.exists("file"));
    }
    if (c.kind == PathKind::Folder) {
        EXPECT_TRUE(platform::FolderExists(path));
    }
}

// What SyncFolder, FolderExists and PathExists answer for each kind of path.
struct PathQueryCase {
    const char* name;
    PathKind kind;
    bool syncFolder;
    bool folderExists;
    FileStatus exists;
};
inline constexpr PathQueryCase kPathQueryCases[] = {
    {"file", PathKind::File, false, false, FileStatus::Done},
    {"folder", PathKind::Folder, true, true, FileStatus::Done},
    {"missing", PathKind::Missing, false, false, FileStatus::Absent},
};

inline void CheckPathQueries(const PathQueryCase& c)
{
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = Make(dir, c.kind);
    EXPECT_EQ(static_cast<bool>(platform::SyncFolder(path)), c.syncFolder);
    EXPECT_EQ(platform::FolderExists(path), c.folderExists);
    EXPECT_EQ(platform::PathExists(path).Status(), c.exists);
}

}  // namespace fileopscases
