// The file operations' cases that every system answers alike: one table each, run by the POSIX and by the Windows tests.
#pragma once

#include "platform/FileOps.h"
#include "tests/support/FileResultPrint.h"
#include "tests/support/FileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fileopscases {

using platform::CopyResult;
using platform::FileStatus;

inline const char* CopyResultName(CopyResult result)
{
    switch (result) {
    case CopyResult::Copied:
        return "Copied";
    case CopyResult::SourceMissing:
        return "SourceMissing";
    case CopyResult::SourceUnreadable:
        return "SourceUnreadable";
    case CopyResult::SourceLocked:
        return "SourceLocked";
    case CopyResult::SourceChanging:
        return "SourceChanging";
    case CopyResult::SourceBeingWritten:
        return "SourceBeingWritten";
    case CopyResult::NoSpace:
        return "NoSpace";
    case CopyResult::SourceTooRecent:
        return "SourceTooRecent";
    case CopyResult::TargetExists:
        return "TargetExists";
    case CopyResult::Failed:
        return "Failed";
    }
    return "?";
}

// A folder with a source and the name of the copy's target.
struct CopyScene {
    testsupport::TempDir dir;
    std::string source = dir.filePath("src.FAX");
    std::string target = dir.filePath("a.hot");
};

// An outcome of the guarded copy, with what it leaves at the target: the copied
// content, the untouched old target, or nothing at all.
struct CopyCase {
    const char* name;
    std::function<void(CopyScene&)> setUp;
    int64_t minAgeMs;
    CopyResult expected;
    std::optional<std::string> targetAfter;  // nullopt: no target at all
    const char* missingFolder = nullptr;     // the target lies in this folder, which is missing
};

inline constexpr const char* kOldTarget = "old target";

// The outcomes every system gives alike.
inline std::vector<CopyCase> CopyCases()
{
    const auto source = [](const char* content, int ageSeconds = 0) {
        return [content, ageSeconds](CopyScene& s) {
            s.dir.writeFile("src.FAX", content);
            if (ageSeconds != 0) {
                ASSERT_TRUE(testsupport::SetModifiedTime(s.source, ageSeconds));
            }
        };
    };
    return {
        {"plain copy", source("source bytes"), 0, CopyResult::Copied, "source bytes"},
        {"empty source", source(""), 0, CopyResult::Copied, ""},
        {"source missing", [](CopyScene&) {}, 0, CopyResult::SourceMissing, std::nullopt},
        {"target exists",
         [](CopyScene& s) {
             s.dir.writeFile("src.FAX", "source bytes");
             s.dir.writeFile("a.hot", kOldTarget);
         },
         0, CopyResult::TargetExists, kOldTarget},
        {"destination folder missing", source("x"), 0, CopyResult::Failed, std::nullopt, "missing-folder"},
        {"source a folder",
         [](CopyScene& s) { ASSERT_TRUE(std::filesystem::create_directory(testsupport::NativePath(s.source))); }, 0,
         CopyResult::SourceMissing, std::nullopt},
        {"source modified just now", source("fresh"), 2000, CopyResult::SourceTooRecent, std::nullopt},
        {"source young, no guard asked", source("fresh"), 0, CopyResult::Copied, "fresh"},
        {"source settled", source("settled", -10), 2000, CopyResult::Copied, "settled"},
        // Stamped by a clock far ahead: nobody is writing it now.
        {"source stamped a day ahead", source("future", 86400), 2000, CopyResult::Copied, "future"},
    };
}

inline void CheckCopy(const CopyCase& c)
{
    SCOPED_TRACE(c.name);
    CopyScene scene;
    c.setUp(scene);
    const std::string target =
        c.missingFolder ? platform::JoinPath(scene.dir.filePath(c.missingFolder), "a.hot") : scene.target;
    EXPECT_STREQ(CopyResultName(platform::CopyFileNoReplace(scene.source, target, c.minAgeMs)),
                 CopyResultName(c.expected));
    if (c.targetAfter) {
        EXPECT_EQ(scene.dir.readFile(target), *c.targetAfter);
    } else {
        EXPECT_FALSE(scene.dir.exists("a.hot"));
    }
}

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
