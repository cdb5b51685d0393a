// File operations of the conversion job: copy, rename without replacing, delete, flush, search.
#pragma once

#include "platform/FileResult.h"
#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Joins a folder and a name with the platform's separator, the folder as given
// (a folder that ends in a separator gives a doubled one, which POSIX ignores).
std::string JoinPath(const std::string& folder, const std::string& name);

// Outcome of a copy that must not take a file that is still being written.
enum class CopyResult {
    Copied,
    SourceMissing,       // the source is gone or is not a regular file
    SourceUnreadable,    // this user may not read the source (another user's file)
    SourceLocked,        // another process holds a lock (or a lease) on it
    SourceBeingWritten,  // another process holds it open for writing
    SourceChanging,      // its size, time or identity changed while it was copied
    SourceTooRecent,     // it was modified less than the settle time before the copy began
    TargetExists,        // the target exists (also a dangling symbolic link)
    NoSpace,             // the target's file system has less free space than the source takes
    Failed,              // any other failure (folder missing, no permission, disk full)
};

// Copies source to target, creating target with O_CREAT|O_EXCL|O_NOFOLLOW so an
// existing target (a symbolic link included) is never followed or replaced; the
// copy is readable and writable by its owner alone, and keeps the source's holes.
// A source that takes more than the free space of the target's folder is not
// copied (NoSpace), nor is one whose copy runs out of space. When minAgeMs > 0
// the source counts as too recent if its modification time lies less than that
// before the copy, as locked if another process holds an flock or POSIX record
// lock on it (a file system without locks shows none, and the other checks
// guard the copy alone there), as being written while another process holds it
// open for writing (where a read lease can tell: this user's own files, or any
// as root, on a local file system; see WriterWatch for the others), and as
// changing if its size or modification time changes while it is copied. On
// Windows the source is opened with read sharing only, which a writer's open
// refuses (locked). A partly written target is removed again on every failure.
// Never throws.
CopyResult CopyFileNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs = 0);

// Renames within one file system without ever replacing an existing target.
// On Windows MoveFileEx without replacing. On POSIX systems renameat2 with
// RENAME_NOREPLACE; where the file system does not offer that (sshfs and other
// FUSE mounts, NFS, SMB), a hard link under the new name and the old name
// removed, for this user's own files (any file as root); where no hard link can
// be had (another user's file under fs.protected_hardlinks, a file system
// without hard links), an empty placeholder created exclusively under the new
// name and the file renamed over it. That last way is not atomic: a third party
// that replaces the placeholder in the moment between its check and the rename
// loses its file. Taken when the target exists, Absent when the source does not;
// Denied or Failed with the system's reason (EXDEV across file systems).
FileResult RenameNoReplace(const std::string& source, const std::string& target);

// What identifies one version of a file: it is the same file, unchanged, while
// all four agree.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a path (symbolic links followed); Absent when nothing is there,
// or why it cannot be read.
Found<FileStamp> FileStampOf(const std::string& path);

// Opens an existing regular file for reading, without sharing restrictions. A
// symbolic link, a device, a fifo or anything else at the path is never opened,
// not even for a look: Failed with std::errc::invalid_argument then. Absent
// when nothing is there; the system's reason when it cannot be opened. Never throws.
Found<std::unique_ptr<TFileStream>> OpenRegularFile(const std::string& path);

// Deletes a file (never a folder). Absent when nothing is there; the system's
// reason when it cannot be deleted.
FileResult DeleteFile(const std::string& path);

// Makes the renames and deletions in a folder durable (fsync of the folder on
// POSIX systems; on Windows the renames are written through, and a folder that
// exists is all there is to check). The system's reason when it cannot.
FileResult SyncFolder(const std::string& folder);

// Whether a path names an existing folder (following symbolic links).
bool FolderExists(const std::string& path);

// What this process may do in a folder: read it (list and open its entries), or
// write it (make and remove entries). False also when it is no folder.
enum class FolderUse { Read, Write };
bool MayUseFolder(const std::string& path, FolderUse use);

// Whether anything at all is at the path: Done for a file, a folder, a symbolic
// link (also a dangling one), a fifo; Absent when nothing is there; the
// system's reason when it cannot be told (which the caller had better count as
// something there).
FileResult PathExists(const std::string& path);

// Case-insensitive wildcard match of a file name: '*' any run, '?' one character.
bool MatchesWildcard(const std::string& name, const std::string& pattern);

// Whether the directory search takes a name for a pattern: MatchesWildcard, and on
// Windows also as the system's own search does, where a pattern that ends in ".*"
// takes a name without that dot too ("*.*" takes every name, "fax*.*" takes "fax1").
bool MatchesSearchPattern(const std::string& name, const std::string& pattern);

// Why the search passes over a name that matches its pattern.
enum class PassedOverKind {
    HiddenName,    // a name that begins with a dot, whatever it is
    SymbolicLink,  // also a junction or another reparse point on Windows
    Folder,
    Fifo,
    Socket,
    Device,
    NotRegular,          // anything else that is no regular file
    SystemFile,          // Windows: marked as a system file
    MarkedHidden,        // Windows: marked hidden
    OtherUsersFile,      // a regular file of another user that this user may not delete
    ReservedName,        // Windows: a name the system reserves for a device (CON.FAX, COM1.FAX)
    TrailingDotOrSpace,  // Windows: a name that ends in a dot or a space, which no path can reach
};

// Directory search over "normal files": regular files that are not symbolic links,
// not hidden (a name beginning with a dot), matching a wildcard pattern without
// regard to case (MatchesSearchPattern). The folder's "." and ".." are no names. Names are delivered lazily in the order the folder lists them,
// so entries removed or added during the search behave as readdir says. In a
// folder with the sticky bit, another user's file is passed over unless the folder
// is this user's or the user is root: it could be converted but never deleted,
// and its owner's own poller is to convert it.
class DirectorySearch {
public:
    // Told of a name that matches the pattern but is passed over: why, and its
    // stamp as lstat gives it. The destination folder's lock file is never told.
    using PassedOverSink = std::function<void(const std::string& name, PassedOverKind kind, const FileStamp& stamp)>;

    // An unreadable or missing folder gives an empty search.
    DirectorySearch(const std::string& folder, const std::string& pattern, PassedOverSink passedOver = {});
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    // The next matching name (without folder); false when the search is exhausted.
    bool Next(std::string& name);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
