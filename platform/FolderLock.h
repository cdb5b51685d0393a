// FolderLock: the exclusive lock over one folder's work files, shared by every poller of any user or host.
#pragma once

#include "platform/FileResult.h"

#include <string>

namespace platform {

// The file in a folder whose lock stands for the folder's work files. Hidden, so
// a directory search never takes it for a source; it stays, empty, once made.
inline constexpr const char* kFolderLockName = ".vardale.lock";

// An exclusive, non-waiting lock over a folder's work files, held on the whole of
// the folder's lock file through a descriptor of its own: it excludes every other
// FolderLock, also one of the same process, of another user, and of another host
// where the folder lies on a network file system whose locks reach the server (NFS
// with its lock service, SMB). A directory itself cannot carry such a lock over NFS,
// which needs a descriptor open for writing, so the lock lives in a file. The lock
// goes with the process: a killed holder leaves nothing locked.
// On POSIX systems it is a write lock on an open file description (F_OFD_SETLK), and
// the lock file is created readable and writable by exactly the classes (owner, the
// folder's group, others) that may write the folder, so whoever can write the folder
// can take the lock and whoever cannot never blocks it. On Windows it is LockFileEx
// over the whole range of a hidden lock file, which takes the permissions the folder
// hands down and is opened without delete sharing, so it cannot vanish under a holder.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Tries once to take the lock of folder, without waiting; a lock held before
    // is released first. Done: held by this object until Unlock or destruction;
    // Busy: another holder has it (another job, process, user or host); Absent:
    // the folder is missing or no folder; Denied: this user may not make or
    // write the lock file (or the folder is read-only); Failed: the lock file is
    // no regular file (std::errc::is_a_directory, invalid_argument), or the
    // file system refuses locks. Never throws.
    FileResult TryLock(const std::string& folder);
    // The same, but shared: any number of shared holders exclude an exclusive
    // one (a poller of an earlier version, which works with the folder's fixed
    // work files, or the close of a program) and are excluded by it.
    FileResult TryLockShared(const std::string& folder);
    // Releases the lock; does nothing when none is held.
    void Unlock() noexcept;
    bool Held() const { return m_fd >= 0; }

private:
    FileResult tryLock(const std::string& folder, bool shared);

    int m_fd = -1;
};

}  // namespace platform
