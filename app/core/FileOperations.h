// FileOperations: the conversion job's file operations behind an interface that tests replace, and PlatformFileOperations over the platform layer.
#pragma once

#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/SetAside.h"
#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using platform::FileStamp;

// What a file operation that can fail did: done, or failed with the system's error
// number, 0 when the failure came with none (a test double that only says false).
// The reason travels with the result; the caller never looks at errno.
class FileResult {
public:
    FileResult(bool done) : m_done(done) {}
    static FileResult Done() { return FileResult(true); }
    static FileResult Failed(int error) { return FileResult(false, error); }

    explicit operator bool() const { return m_done; }
    int Error() const { return m_error; }
    // Why it failed, in the system's words ("File exists"); "no reason given" for a
    // failure without an error number.
    std::string Reason() const;

private:
    FileResult(bool done, int error) : m_done(done), m_error(error) {}

    bool m_done;
    int m_error = 0;
};

// The file operations the job performs, so tests can make any one of them fail.
// PlatformFileOperations is the real thing.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // Copies source to a new target (never following or replacing an existing
    // one); the source counts as busy when it was modified less than minAgeMs ago,
    // is locked by another process, or changes during the copy.
    virtual platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target,
                                               int64_t minAgeMs) = 0;
    // Renames without ever replacing an existing target.
    virtual FileResult RenameNoReplace(const std::string& source, const std::string& target) = 0;
    // Deletes a file; fails when it is absent or cannot be deleted.
    virtual FileResult Delete(const std::string& path) = 0;
    // Makes renames and deletions in the folder durable.
    virtual FileResult SyncFolder(const std::string& folder) = 0;
    // The stamp of a path (symbolic links followed), or nothing when it cannot be read.
    virtual std::optional<FileStamp> Stamp(const std::string& path) = 0;
    // Whether anything is at the path (a dangling symbolic link included).
    virtual bool Exists(const std::string& path) = 0;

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
    // of folder (see platform::FolderLock), which lock then holds.
    virtual platform::LockResult LockFolder(const std::string& folder, platform::FolderLock& lock) = 0;
    // Opens an existing file for reading, without sharing restrictions, only when
    // it is a regular file: a symbolic link or anything else at the path is never
    // opened. Returns nullptr then, and when it is absent or cannot be opened.
    virtual std::unique_ptr<TFileStream> OpenExisting(const std::string& path) = 0;
    // Tries once, without waiting, to hold the regular file at path (see
    // platform::FileHold): open, never through a symbolic link, and marked as held.
    virtual platform::HoldResult Hold(const std::string& path, platform::FileHold& hold) = 0;
    // The stamp of the regular file at path as an open of it gives it (see
    // platform::StampOfOpened), or nothing when it cannot be opened.
    virtual std::optional<FileStamp> OpenedStamp(const std::string& path) = 0;
    // Whether the file at path is this user's and nobody else may write it (see
    // platform::WritableByThisUserAlone).
    virtual bool WritableByThisUserAlone(const std::string& path) = 0;
};

// FileOperations over platform/FileOps.h and TFileStream.
class PlatformFileOperations : public FileOperations {
public:
    platform::CopyResult CopyNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs) override;
    FileResult RenameNoReplace(const std::string& source, const std::string& target) override;
    FileResult Delete(const std::string& path) override;
    FileResult SyncFolder(const std::string& folder) override;
    std::optional<FileStamp> Stamp(const std::string& path) override;
    bool Exists(const std::string& path) override;
    std::unique_ptr<TStream> OpenInput(const std::string& path) override;
    std::unique_ptr<TFileStream> CreateOutput(const std::string& path) override;
    void CommitOutput(TFileStream& output) override;
    platform::LockResult LockFolder(const std::string& folder, platform::FolderLock& lock) override;
    std::unique_ptr<TFileStream> OpenExisting(const std::string& path) override;
    platform::HoldResult Hold(const std::string& path, platform::FileHold& hold) override;
    std::optional<FileStamp> OpenedStamp(const std::string& path) override;
    bool WritableByThisUserAlone(const std::string& path) override;
};
