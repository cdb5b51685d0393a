// FileOperations: the conversion job's file operations behind an interface that tests replace, and PlatformFileOperations over the platform layer.
#pragma once

#include "platform/FileOps.h"
#include "platform/FileResult.h"
#include "platform/FolderLock.h"
#include "platform/SetAside.h"
#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using platform::FileResult;
using platform::FileStamp;
using platform::FileStatus;
using platform::Found;

// The file operations the job performs, so tests can make any one of them fail.
// PlatformFileOperations is the real thing.
//
// One convention: an operation tells how it ended as a FileResult (its status,
// and the system's reason as a std::error_code), one that finds something as a
// Found with what it found, and the guarded copy as a CopyResult. Only the work
// files' streams throw (EFOpenError, EStreamError, each with the system's reason).
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // Copies source to a new target (never following or replacing an existing
    // one); the source counts as busy when it was modified less than minAgeMs ago,
    // is locked by another process, or changes during the copy.
    virtual platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target,
                                               int64_t minAgeMs) = 0;
    // Renames without ever replacing an existing target: Taken when it exists.
    virtual FileResult RenameNoReplace(const std::string& source, const std::string& target) = 0;
    // Deletes a file: Absent when nothing is there.
    virtual FileResult Delete(const std::string& path) = 0;
    // Makes renames and deletions in the folder durable.
    virtual FileResult SyncFolder(const std::string& folder) = 0;
    // The stamp of a path (symbolic links followed); Absent when nothing is there.
    virtual Found<FileStamp> Stamp(const std::string& path) = 0;
    // Whether anything is at the path (a dangling symbolic link included): Done
    // when something is, Absent when nothing is, and the reason when it cannot be told.
    virtual FileResult Exists(const std::string& path) = 0;

    // Opens the input work file for reading with exclusive sharing. Throws
    // EFOpenError. The caller owns the stream.
    virtual std::unique_ptr<TStream> OpenInput(const std::string& path) = 0;
    // Creates the output work file anew for reading and writing with exclusive
    // sharing, readable by its owner alone; anything already at the path (a file,
    // a symbolic link) makes it fail, so a file planted there is never written.
    // Throws EFOpenError.
    virtual std::unique_ptr<TFileStream> CreateOutput(const std::string& path) = 0;
    // Puts everything written to an output stream on disk. Throws EStreamError.
    virtual void CommitOutput(TFileStream& output) = 0;

    // Tries once, without waiting, to take the exclusive lock over the work files
    // of folder, which lock then holds (see platform::FolderLock::TryLock).
    virtual FileResult LockFolder(const std::string& folder, platform::FolderLock& lock) = 0;
    // Opens an existing file for reading, without sharing restrictions, only when
    // it is a regular file: a symbolic link or anything else at the path is never
    // opened (see platform::OpenRegularFile).
    virtual Found<std::unique_ptr<TFileStream>> OpenExisting(const std::string& path) = 0;
    // Tries once, without waiting, to hold the regular file at path (see
    // platform::FileHold::TryHold): open, never through a symbolic link, and marked as held.
    virtual FileResult Hold(const std::string& path, platform::FileHold& hold) = 0;
    // The stamp of the regular file at path as an open of it gives it (see
    // platform::StampOfOpened).
    virtual Found<FileStamp> OpenedStamp(const std::string& path) = 0;
    // Whether the file at path is this user's and nobody else may write it (see
    // platform::WritableByThisUserAlone).
    virtual Found<bool> WritableByThisUserAlone(const std::string& path) = 0;
    // Creates a new small file that others may read (a claim), never opening
    // anything that exists: Taken when something is at the path.
    virtual Found<std::unique_ptr<TFileStream>> CreateNew(const std::string& path) = 0;
    // The names in folder that begin with prefix (see platform::NamesWithPrefix).
    virtual std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix) = 0;
    // Tries once, without waiting, to take the folder's lock shared with other
    // jobs (see platform::FolderLock::TryLockShared).
    virtual FileResult LockFolderShared(const std::string& folder, platform::FolderLock& lock) = 0;
};

// FileOperations over platform/FileOps.h and TFileStream.
class PlatformFileOperations : public FileOperations {
public:
    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override;
    FileResult RenameNoReplace(const std::string& source, const std::string& target) override;
    FileResult Delete(const std::string& path) override;
    FileResult SyncFolder(const std::string& folder) override;
    Found<FileStamp> Stamp(const std::string& path) override;
    FileResult Exists(const std::string& path) override;
    std::unique_ptr<TStream> OpenInput(const std::string& path) override;
    std::unique_ptr<TFileStream> CreateOutput(const std::string& path) override;
    void CommitOutput(TFileStream& output) override;
    FileResult LockFolder(const std::string& folder, platform::FolderLock& lock) override;
    Found<std::unique_ptr<TFileStream>> OpenExisting(const std::string& path) override;
    FileResult Hold(const std::string& path, platform::FileHold& hold) override;
    Found<FileStamp> OpenedStamp(const std::string& path) override;
    Found<bool> WritableByThisUserAlone(const std::string& path) override;
    Found<std::unique_ptr<TFileStream>> CreateNew(const std::string& path) override;
    std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix) override;
    FileResult LockFolderShared(const std::string& folder, platform::FolderLock& lock) override;
};
