// File operations over wide Win32 calls: guarded copy with share modes, non-replacing rename, delete, flush, search.
#include "platform/FileOps.h"

#include "platform/CopySteps.h"
#include "platform/FolderLock.h"
#include "platform/SetAside.h"
#include "platform/Text.h"
#include "platform/win/Win32.h"

#include <new>
#include <optional>
#include <string_view>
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

int64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

bool isDiskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// The guarded copy's steps over Win32 handles.
class WinCopy final : public copying::CopySteps {
public:
    CopyResult OpenSource(const std::string& source, bool) override
    {
        // Read sharing only: the open fails while another process holds the source
        // without read sharing, or holds it open for writing at all (a fax program
        // still receiving it); and while the copy runs nobody can open it for
        // writing, rename or delete it. A reparse point at the name is opened itself.
        m_in.reset(win::OpenFile(source, GENERIC_READ, win::kShareRead, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT));
        if (m_in.valid())
            return CopyResult::Copied;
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

    bool Describe(copying::SourceInfo& info) override
    {
        BY_HANDLE_FILE_INFORMATION file{};
        if (!::GetFileInformationByHandle(m_in.get(), &file))
            return false;
        info.regular = win::IsRegularFile(file.dwFileAttributes) && ::GetFileType(m_in.get()) == FILE_TYPE_DISK;
        info.size = sizeOf(file);
        info.allocated = info.size;  // the copy writes every byte
        info.modifiedNs = win::UnixNsOf(file.ftLastWriteTime);
        return true;
    }

    // The share mode of the open keeps writers out.
    CopyResult CheckWriters() override { return CopyResult::Copied; }

    int64_t FreeSpace(const std::string& folder) override
    {
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(win::WidePath(folder).c_str(), &available, nullptr, nullptr))
            return -1;
        return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX
                                                                      : static_cast<int64_t>(available.QuadPart);
    }

    CopyResult CreateTarget(const std::string& target) override
    {
        // CREATE_NEW fails on any existing name, a symbolic link included, which is
        // therefore neither followed nor replaced.
        m_out.reset(win::OpenFile(target, GENERIC_WRITE, win::kShareNone, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
        if (m_out.valid())
            return CopyResult::Copied;
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CopyResult::TargetExists
                                                                           : CopyResult::Failed;
    }

    CopyResult CopyData(int64_t& copied) override
    {
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(kCopyBufferSize);
        } catch (const std::bad_alloc&) {
            return CopyResult::Failed;
        }
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(m_in.get(), buffer.data(), kCopyBufferSize, &n, nullptr)) {
                // Another process's byte-range lock on the source keeps it as busy as a share mode.
                return isHeld(::GetLastError()) ? CopyResult::SourceLocked : CopyResult::Failed;
            }
            if (n == 0)
                return CopyResult::Copied;
            DWORD written = 0;
            if (!::WriteFile(m_out.get(), buffer.data(), n, &written, nullptr) || written != n)
                return isDiskFull(::GetLastError()) ? CopyResult::NoSpace : CopyResult::Failed;
            copied += n;
        }
    }

    // Our handle keeps writers out and the name in place; the stamp check sees a
    // host of a network share that does not honour share modes.
    CopyResult CheckAfter(const std::string&) override { return CopyResult::Copied; }

    bool CloseTarget() override { return m_out.close(); }

    void RemoveTarget(const std::string& target) override
    {
        m_out.close();
        ::DeleteFileW(win::WidePath(target).c_str());
    }

private:
    HandleGuard m_in;
    HandleGuard m_out;
};

// Why the search passes over a name: a name that begins with a dot counts as
// hidden, as on other systems, whatever it is; then Windows's own marks.
PassedOverKind kindOf(DWORD attributes, const std::string& name)
{
    if (!name.empty() && name[0] == '.')
        return PassedOverKind::HiddenName;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return PassedOverKind::SymbolicLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PassedOverKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return PassedOverKind::Device;
    if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0)
        return PassedOverKind::SystemFile;
    return PassedOverKind::MarkedHidden;
}

// Whether the system takes a name for a device in every folder: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (also with the superscript
// digits 1, 2 and 3), whatever follows the first dot and whatever the case, with
// spaces before that dot ignored. "CON.FAX" opens the console, not a file.
bool isReservedName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = AsciiUpperCase(std::move(base));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (base == device)
            return true;
    }
    if (base.rfind("COM", 0) != 0 && base.rfind("LPT", 0) != 0)
        return false;
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// Why the search passes over a name that is a normal file but that no plain path
// reaches: the system strips dots and spaces at the end of a name, and takes a
// reserved name for its device. Such a file cannot be opened, converted or
// deleted by its name, nor could its output be opened by most programs.
std::optional<PassedOverKind> unreachableName(const std::string& name)
{
    if (isReservedName(name))
        return PassedOverKind::ReservedName;
    if (name.back() == '.' || name.back() == ' ')
        return PassedOverKind::TrailingDotOrSpace;
    return std::nullopt;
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

bool MatchesSearchPattern(const std::string& name, const std::string& pattern)
{
    if (MatchesWildcard(name, pattern))
        return true;
    // The system's search lets a final ".*" also end where the name ends without
    // a dot: "*.*" takes "fax1", as "*" does.
    constexpr std::string_view kAnySuffix = ".*";
    return pattern.size() >= kAnySuffix.size() && pattern.ends_with(kAnySuffix) &&
           MatchesWildcard(name, pattern.substr(0, pattern.size() - kAnySuffix.size()));
}

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    try {
        WinCopy steps;
        return copying::RunCopy(steps, source, target, minAgeMs);
    } catch (...) {
        return CopyResult::Failed;
    }
}

FileResult RenameNoReplace(const std::string& source, const std::string& target)
{
    // A move onto the file itself (the same name, also in another case or through
    // another path) succeeds on Windows without moving anything; the target exists
    // all the same, so it is refused as on every other system.
    if (const Found<FileStamp> from = FileStampOf(source)) {
        const Found<FileStamp> to = FileStampOf(target);
        if (to && to->device == from->device && to->inode == from->inode)
            return FileResult::Failed({ERROR_ALREADY_EXISTS, std::system_category()});
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target;
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    try {
        if (::MoveFileExW(win::WidePath(source).c_str(), win::WidePath(target).c_str(), MOVEFILE_WRITE_THROUGH))
            return FileResult::Done();
    } catch (const std::bad_alloc&) {
        return FileResult::Failed({ERROR_NOT_ENOUGH_MEMORY, std::system_category()});
    }
    return FileResult::FromLastError();
}

Found<FileStamp> FileStampOf(const std::string& path)
{
    // No access asked for: only the attributes are read, so no share mode of
    // another holder is in the way. Backup semantics open folders as well.
    HandleGuard handle(win::OpenFile(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid())
        return FileResult::FromLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        return FileResult::FromLastError();
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = sizeOf(info);
    stamp.modifiedNs = win::UnixNsOf(info.ftLastWriteTime);
    return stamp;
}

Found<std::unique_ptr<TFileStream>> OpenRegularFile(const std::string& path)
{
    const FileResult notRegular = FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    // The file at the path is looked at through a handle that never follows a
    // reparse point; the stream then opened by name must be that very file.
    HandleGuard probe(win::OpenFile(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!probe.valid())
        return FileResult::FromLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(probe.get(), &info))
        return FileResult::FromLastError();
    if (!win::IsRegularFile(info.dwFileAttributes) || ::GetFileType(probe.get()) != FILE_TYPE_DISK)
        return notRegular;
    try {
        auto stream = std::make_unique<TFileStream>(path, fmOpenRead);
        BY_HANDLE_FILE_INFORMATION opened{};
        if (!::GetFileInformationByHandle(win::HandleOf(stream->Handle()), &opened) ||
            opened.dwVolumeSerialNumber != info.dwVolumeSerialNumber || opened.nFileIndexHigh != info.nFileIndexHigh ||
            opened.nFileIndexLow != info.nFileIndexLow)
            return notRegular;
        return stream;
    } catch (const EFOpenError& e) {
        return FileResult::Failed(e.Code());
    } catch (const std::exception&) {
        return FileResult::Failed({ERROR_NOT_ENOUGH_MEMORY, std::system_category()});
    }
}

FileResult DeleteFile(const std::string& path)
{
    // DeleteFileW never removes a folder, and removes a symbolic link itself.
    try {
        if (::DeleteFileW(win::WidePath(path).c_str()) != 0)
            return FileResult::Done();
    } catch (const std::bad_alloc&) {
        return FileResult::Failed({ERROR_NOT_ENOUGH_MEMORY, std::system_category()});
    }
    return FileResult::FromLastError();
}

FileResult SyncFolder(const std::string& folder)
{
    // A folder's entries need no flush of their own: the renames into it are
    // written through (MOVEFILE_WRITE_THROUGH), and NTFS logs its metadata.
    if (FolderExists(folder))
        return FileResult::Done();
    return FileResult::Failed({ERROR_PATH_NOT_FOUND, std::system_category()});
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

FileResult PathExists(const std::string& path)
{
    try {
        if (path.empty())
            return FileResult::Failed({ERROR_PATH_NOT_FOUND, std::system_category()});
        if (::GetFileAttributesW(win::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
            return FileResult::Done();
        const DWORD error = ::GetLastError();
        // A name no file can have is no file either.
        if (error == ERROR_INVALID_NAME)
            return FileResult(FileStatus::Absent, {static_cast<int>(error), std::system_category()});
        return FileResult::Failed({static_cast<int>(error), std::system_category()});
    } catch (const std::bad_alloc&) {
        return FileResult::Failed({ERROR_NOT_ENOUGH_MEMORY, std::system_category()});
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
        // The folder itself and its parent are no entries of it.
        if (found.empty() || found == "." || found == ".." || !MatchesSearchPattern(found, m_impl->pattern))
            continue;
        const DWORD attributes = entry.dwFileAttributes;
        std::optional<PassedOverKind> passed;
        if ((attributes & kPassedOver) != 0 || found[0] == '.')
            passed = kindOf(attributes, found);
        else
            passed = unreachableName(found);
        if (passed) {
            // The lock file, the sources that jobs set aside to delete them, the
            // claims and the work files are the program's own.
            if (m_impl->passedOver && found != kFolderLockName && found.rfind(kPrivatePrefix, 0) != 0)
                m_impl->passedOver(found, *passed, stampOf(entry));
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
