// File operations over wide Win32 calls: guarded copy with share modes, non-replacing rename, delete, flush, search.
#include "platform/FileOps.h"

#include "platform/Clock.h"
#include "platform/FolderLock.h"
#include "platform/SetAside.h"
#include "platform/win/Win32.h"

#include <cerrno>
#include <new>
#include <vector>

namespace platform {

namespace {

using win::HandleGuard;

constexpr DWORD kCopyBufferSize = 1024 * 1024;

bool isMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_PATHNAME || error == ERROR_DIRECTORY;
}

bool isHeld(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool sameContentStamp(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime;
}

int64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

CopyResult copyFile(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    const int64_t startMs = RealTimeMs();
    // Read sharing only: the open fails while another process holds the source
    // without read sharing, or holds it open for writing at all (a fax program
    // still receiving it); and while the copy runs nobody can open it for
    // writing, rename or delete it. A reparse point at the name is opened itself.
    HandleGuard in(win::OpenFile(source, GENERIC_READ, win::kShareRead, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!in.valid()) {
        const DWORD error = ::GetLastError();
        if (isMissing(error))
            return CopyResult::SourceMissing;
        if (isHeld(error))
            return CopyResult::SourceLocked;
        // A folder cannot be opened like this at all.
        const DWORD attributes = ::GetFileAttributesW(win::WidePath(source).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !win::IsRegularFile(attributes))
            return CopyResult::SourceMissing;
        return error == ERROR_ACCESS_DENIED ? CopyResult::SourceUnreadable : CopyResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION before{};
    if (!::GetFileInformationByHandle(in.get(), &before))
        return CopyResult::Failed;
    if (!win::IsRegularFile(before.dwFileAttributes) || ::GetFileType(in.get()) != FILE_TYPE_DISK)
        return CopyResult::SourceMissing;

    const bool guarded = minAgeMs > 0;
    if (guarded) {
        // A writer stamps the file with the current time; a time far in the
        // future (a skewed clock) does not mean that anybody is writing now.
        const int64_t age = startMs - win::UnixMsOf(before.ftLastWriteTime);
        if (age < minAgeMs && age > -minAgeMs)
            return CopyResult::SourceTooRecent;
    }

    // CREATE_NEW fails on any existing name, a symbolic link included, which is
    // therefore neither followed nor replaced.
    HandleGuard out(win::OpenFile(target, GENERIC_WRITE, win::kShareNone, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!out.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CopyResult::TargetExists
                                                                           : CopyResult::Failed;
    }
    auto failWith = [&](CopyResult result) {
        out.close();
        ::DeleteFileW(win::WidePath(target).c_str());
        return result;
    };

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        return failWith(CopyResult::Failed);
    }
    int64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buffer.data(), kCopyBufferSize, &n, nullptr)) {
            // Another process's byte-range lock on the source keeps it as busy as a share mode.
            return failWith(isHeld(::GetLastError()) ? CopyResult::SourceLocked : CopyResult::Failed);
        }
        if (n == 0)
            break;
        DWORD written = 0;
        if (!::WriteFile(out.get(), buffer.data(), n, &written, nullptr) || written != n)
            return failWith(CopyResult::Failed);
        copied += n;
    }

    if (guarded) {
        // Our handle keeps writers out, but a file on a network share may still
        // be changed by a host that does not honour share modes.
        BY_HANDLE_FILE_INFORMATION after{};
        if (!::GetFileInformationByHandle(in.get(), &after))
            return failWith(CopyResult::Failed);
        if (!sameContentStamp(before, after) || copied != sizeOf(after))
            return failWith(CopyResult::SourceChanging);
    }
    if (!out.close())
        return failWith(CopyResult::Failed);
    return CopyResult::Copied;
}

// What a name that the search passes over is, in the words the POSIX side uses
// where it has them: a name that begins with a dot is a hidden file there, whatever
// it is. Windows's own marks are told as such.
const char* kindOf(DWORD attributes, const std::string& name)
{
    if (!name.empty() && name[0] == '.')
        return "a hidden file";
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "a folder";
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return "a device";
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0)
        return "a system file";
    return "a file marked hidden";
}

FileStamp stampOf(const WIN32_FIND_DATAW& entry)
{
    FileStamp stamp;
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
    stamp.modifiedNs = win::UnixNsOf(entry.ftLastWriteTime);
    return stamp;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "\\" + name;
}

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    try {
        return copyFile(source, target, minAgeMs);
    } catch (...) {
        return CopyResult::Failed;
    }
}

bool RenameNoReplace(const std::string& source, const std::string& target)
{
    // A move onto the file itself (the same name, also in another case or through
    // another path) succeeds on Windows without moving anything; the target exists
    // all the same, so it is refused as on every other system.
    if (const auto from = FileStampOf(source)) {
        const auto to = FileStampOf(target);
        if (to && to->device == from->device && to->inode == from->inode) {
            errno = EEXIST;
            return false;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target;
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    try {
        if (::MoveFileExW(win::WidePath(source).c_str(), win::WidePath(target).c_str(), MOVEFILE_WRITE_THROUGH))
            return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    win::SetErrnoFromLastError();
    return false;
}

std::optional<FileStamp> FileStampOf(const std::string& path)
{
    // No access asked for: only the attributes are read, so no share mode of
    // another holder is in the way. Backup semantics open folders as well.
    HandleGuard handle(win::OpenFile(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = sizeOf(info);
    stamp.modifiedNs = win::UnixNsOf(info.ftLastWriteTime);
    return stamp;
}

std::unique_ptr<TFileStream> OpenRegularFile(const std::string& path)
{
    // The file at the path is looked at through a handle that never follows a
    // reparse point; the stream then opened by name must be that very file.
    HandleGuard probe(win::OpenFile(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!probe.valid())
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(probe.get(), &info) || !win::IsRegularFile(info.dwFileAttributes) ||
        ::GetFileType(probe.get()) != FILE_TYPE_DISK)
        return nullptr;
    try {
        auto stream = std::make_unique<TFileStream>(path, fmOpenRead);
        BY_HANDLE_FILE_INFORMATION opened{};
        if (!::GetFileInformationByHandle(win::HandleOf(stream->Handle()), &opened) ||
            opened.dwVolumeSerialNumber != info.dwVolumeSerialNumber || opened.nFileIndexHigh != info.nFileIndexHigh ||
            opened.nFileIndexLow != info.nFileIndexLow)
            return nullptr;
        return stream;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool DeleteFile(const std::string& path)
{
    // DeleteFileW never removes a folder, and removes a symbolic link itself.
    try {
        return ::DeleteFileW(win::WidePath(path).c_str()) != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SyncFile(const std::string& path)
{
    // FlushFileBuffers needs write access; a folder's handle takes backup semantics.
    HandleGuard handle(win::OpenFile(path, GENERIC_WRITE, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid())
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    return ::FlushFileBuffers(handle.get()) != 0;
}

bool SyncFolder(const std::string& folder)
{
    // A folder's entries need no flush of their own: the renames into it are
    // written through (MOVEFILE_WRITE_THROUGH), and NTFS logs its metadata.
    return FolderExists(folder);
}

bool FolderExists(const std::string& path)
{
    try {
        const DWORD attributes = ::GetFileAttributesW(win::WidePath(path).c_str());
        return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PathExists(const std::string& path)
{
    try {
        if (path.empty())
            return false;
        if (::GetFileAttributesW(win::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        const DWORD error = ::GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

bool MayUseFolder(const std::string& path, FolderUse)
{
    // Whether the folder's permissions allow a use shows only when it is tried
    // (an access control list may grant and deny per user and group).
    return FolderExists(path);
}

struct DirectorySearch::Impl {
    PassedOverSink passedOver;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
    bool entryPending = false;  // the entry that FindFirstFileExW delivered is still to be looked at
    std::string pattern;
};

DirectorySearch::DirectorySearch(const std::string& folder, const std::string& pattern, PassedOverSink passedOver)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->pattern = pattern;
    m_impl->passedOver = std::move(passedOver);
    if (folder.empty())
        return;
    // Every name is listed and matched here: the system's own matching also
    // looks at the short 8.3 names, by which "*.FAX" would find "a.FAXX".
    const std::wstring all = win::WidePath(JoinPath(folder, "*"));
    m_impl->find = ::FindFirstFileExW(all.c_str(), FindExInfoBasic, &m_impl->entry, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    m_impl->entryPending = m_impl->find != INVALID_HANDLE_VALUE;
}

DirectorySearch::~DirectorySearch()
{
    Close();
}

bool DirectorySearch::Next(std::string& name)
{
    if (m_impl->find == INVALID_HANDLE_VALUE)
        return false;
    for (;;) {
        if (!m_impl->entryPending && !::FindNextFileW(m_impl->find, &m_impl->entry))
            return false;
        m_impl->entryPending = false;
        const WIN32_FIND_DATAW& entry = m_impl->entry;
        // Normal files only: no folder, no hidden or system file, no reparse
        // point (a symbolic link or junction); and, as on other systems, no name
        // that begins with a dot.
        constexpr DWORD kPassedOver = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        std::string found = win::Narrow(entry.cFileName);
        if (!MatchesWildcard(found, m_impl->pattern))
            continue;
        const DWORD attributes = entry.dwFileAttributes;
        if ((attributes & kPassedOver) != 0 || found[0] == '.') {
            // The lock file and the sources that jobs set aside to delete them are the program's own.
            if (m_impl->passedOver && found != kFolderLockName && !NameBeforeSetAside(found))
                m_impl->passedOver(found, kindOf(attributes, found), stampOf(entry));
            continue;
        }
        name = std::move(found);
        return true;
    }
}

void DirectorySearch::Close()
{
    if (m_impl && m_impl->find != INVALID_HANDLE_VALUE) {
        ::FindClose(m_impl->find);
        m_impl->find = INVALID_HANDLE_VALUE;
    }
}

}  // namespace platform
