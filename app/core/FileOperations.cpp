// PlatformFileOperations: the job's file operations over the platform layer, each failure with its error number.
#include "app/core/FileOperations.h"

#include "platform/Ownership.h"

#include <cerrno>
#include <cstring>

namespace {

// The platform's calls leave their error number in errno; it is taken here, at
// once, before anything else can change it.
FileResult resultOf(bool done)
{
    return done ? FileResult::Done() : FileResult::Failed(errno);
}

}  // namespace

std::string FileResult::Reason() const
{
    return m_error != 0 ? std::strerror(m_error) : "no reason given";
}

platform::CopyResult PlatformFileOperations::CopyNoReplace(const std::string& source, const std::string& target,
                                                           int64_t minAgeMs)
{
    return platform::CopyFileNoReplace(source, target, minAgeMs);
}

FileResult PlatformFileOperations::RenameNoReplace(const std::string& source, const std::string& target)
{
    return resultOf(platform::RenameNoReplace(source, target));
}

FileResult PlatformFileOperations::Delete(const std::string& path)
{
    return resultOf(platform::DeleteFile(path));
}

FileResult PlatformFileOperations::SyncFolder(const std::string& folder)
{
    return resultOf(platform::SyncFolder(folder));
}

std::optional<FileStamp> PlatformFileOperations::Stamp(const std::string& path)
{
    return platform::FileStampOf(path);
}

bool PlatformFileOperations::Exists(const std::string& path)
{
    return platform::PathExists(path);
}

std::unique_ptr<TStream> PlatformFileOperations::OpenInput(const std::string& path)
{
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

platform::LockResult PlatformFileOperations::LockFolder(const std::string& folder, platform::FolderLock& lock)
{
    return lock.TryLock(folder);
}

std::unique_ptr<TFileStream> PlatformFileOperations::OpenExisting(const std::string& path)
{
    return platform::OpenRegularFile(path);
}

platform::HoldResult PlatformFileOperations::Hold(const std::string& path, platform::FileHold& hold)
{
    return hold.TryHold(path);
}

std::optional<FileStamp> PlatformFileOperations::OpenedStamp(const std::string& path)
{
    return platform::StampOfOpened(path);
}

bool PlatformFileOperations::WritableByThisUserAlone(const std::string& path)
{
    return platform::WritableByThisUserAlone(path);
}
