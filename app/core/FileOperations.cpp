// PlatformFileOperations: the job's file operations over the platform layer, each as the platform tells it.
#include "app/core/FileOperations.h"

#include "platform/Ownership.h"

// Passes each file operation the job asks for to the platform layer and hands the outcome back
// unchanged. The class has no state of its own: locks and holds live in objects the caller passes
// in, and opened streams belong to the caller. Failures mostly come back as results, but opening
// the input, creating the output and committing it let the stream's exceptions through, so callers
// need handlers there.
platform::CopyResult PlatformFileOperations::CopyNoReplace(const std::string& source, const std::string& target,
                                                           int64_t minAgeMs)
{
    return platform::CopyFileNoReplace(source, target, minAgeMs);
}

FileResult PlatformFileOperations::RenameNoReplace(const std::string& source, const std::string& target)
{
    return platform::RenameNoReplace(source, target);
}

FileResult PlatformFileOperations::Delete(const std::string& path)
{
    return platform::DeleteFile(path);
}

FileResult PlatformFileOperations::SyncFolder(const std::string& folder)
{
    return platform::SyncFolder(folder);
}

Found<FileStamp> PlatformFileOperations::Stamp(const std::string& path)
{
    return platform::FileStampOf(path);
}

FileResult PlatformFileOperations::Exists(const std::string& path)
{
    return platform::PathExists(path);
}

std::unique_ptr<TStream> PlatformFileOperations::OpenInput(const std::string& path)
{
    // No handler here: a failed open leaves as an exception, unlike in CreateNew.
    return std::make_unique<TFileStream>(path, fmOpenRead, fmShareExclusive);
}

std::unique_ptr<TFileStream> PlatformFileOperations::CreateOutput(const std::string& path)
{
    return std::make_unique<TFileStream>(path, fmCreateNew, fmShareExclusive);
}

void PlatformFileOperations::CommitOutput(TFileStream& output)
{
    output.Sync();
}

FileResult PlatformFileOperations::LockFolder(const std::string& folder, platform::FolderLock& lock)
{
    // The caller's lock object carries the lock, so it must outlive the work that the lock covers.
    return lock.TryLock(folder);
}

Found<std::unique_ptr<TFileStream>> PlatformFileOperations::OpenExisting(const std::string& path)
{
    return platform::OpenRegularFile(path);
}

FileResult PlatformFileOperations::Hold(const std::string& path, platform::FileHold& hold)
{
    return hold.TryHold(path);
}

Found<FileStamp> PlatformFileOperations::OpenedStamp(const std::string& path)
{
    return platform::StampOfOpened(path);
}

Found<bool> PlatformFileOperations::WritableByThisUserAlone(const std::string& path)
{
    return platform::WritableByThisUserAlone(path);
}

Found<std::unique_ptr<TFileStream>> PlatformFileOperations::CreateNew(const std::string& path)
{
    try {
        // Denies no sharing, so others can open the file while this stream is still open;
        // CreateOutput asks for exclusive sharing instead.
        return std::make_unique<TFileStream>(path, fmCreateNew, fmShareDenyNone);
    } catch (const EFOpenError& e) {
        // Must stay ahead of the general handler, which would replace the system's reason with its
        // fixed code.
        return FileResult::Failed(e.Code());
    } catch (const std::exception&) {
        // Reached for a failed allocation, for example; any other standard exception gets this
        // same code.
        return FileResult::Failed(std::make_error_code(std::errc::not_enough_memory));
    }
}

std::vector<std::string> PlatformFileOperations::NamesWithPrefix(const std::string& folder, const std::string& prefix)
{
    return platform::NamesWithPrefix(folder, prefix);
}

FileResult PlatformFileOperations::LockFolderShared(const std::string& folder, platform::FolderLock& lock)
{
    return lock.TryLockShared(folder);
}
