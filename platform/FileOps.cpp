// File operations over POSIX calls: guarded copy, non-replacing rename, delete, fsync, search.
#include "platform/FileOps.h"

#include "platform/CopySteps.h"
#include "platform/FolderLock.h"
#include "platform/Posix.h"
#include "platform/SetAside.h"
#include "platform/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kCopyBufferSize = 1024 * 1024;

using posix::Calls;
using posix::FdGuard;

// Whether a failed call says that the file system does not offer it at all.
bool notOffered(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Whether some other holder keeps a POSIX record lock that excludes readers
// (a write lock) anywhere in the file. The open-file-description query also
// sees the classic locks of this very process; older kernels only know F_GETLK.
// Where the file system keeps no locks (ENOLCK, EOPNOTSUPP on some shares) the
// query fails, and no lock can be seen.
bool hasForeignWriteLock(int fd)
{
    struct flock query {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    query.l_pid = 0;
    if (Calls().fcntlLock(fd, F_OFD_GETLK, &query) != 0) {
        query = {};
        query.l_type = F_RDLCK;
        query.l_whence = SEEK_SET;
        if (Calls().fcntlLock(fd, F_GETLK, &query) != 0)
            return false;
    }
    return query.l_type != F_UNLCK;
}

// What a read lease says of the source's writers.
enum class Writers { None, Open, Unknown };

// The kernel refuses a read lease while any process holds the file open for
// writing. Only the file's owner (or a holder of CAP_LEASE) may take one, and
// network and FUSE file systems refuse leases altogether: the answer is unknown
// then. The lease is given back at once; should a writer open the file in
// between, the kernel tells the holder with a signal, which is made one that is
// ignored by default (SIGIO would end the program).
Writers writersOf(int fd)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return Writers::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    return errno == EAGAIN || errno == EBUSY ? Writers::Open : Writers::Unknown;
}

// Copies [offset, end) from in to out at the same offsets, or up to the end of
// the file when that comes first; offset is left where the copy ended.
// copy_file_range lets the kernel (or the file system) move the data, and where
// it refuses, a plain read/write loop takes over. Returns false on a device
// error (errno set).
bool copyRange(int in, int out, int64_t& offset, int64_t end, bool& kernelCopy, std::unique_ptr<uint8_t[]>& buffer)
{
    while (offset < end && kernelCopy) {
        loff_t inOffset = offset;
        loff_t outOffset = offset;
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(end - offset, kCopyBufferSize * 16));
        const ssize_t n =
            posix::RetryOnInterrupt([&] { return Calls().copy_file_range(in, &inOffset, out, &outOffset, chunk, 0); });
        if (n > 0) {
            offset += n;
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM)
            return false;
        // Also at n == 0: some file systems report 0 for data they cannot copy.
        kernelCopy = false;
    }
    if (offset < end && !buffer)
        buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
    while (offset < end) {
        const int64_t want = std::min<int64_t>(end - offset, kCopyBufferSize);
        const ssize_t n = posix::RetryOnInterrupt(
            [&] { return ::pread(in, buffer.get(), static_cast<size_t>(want), static_cast<off_t>(offset)); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;  // the end of the file
        if (posix::WriteAllAt(out, buffer.get(), n, offset) != n)
            return false;
        offset += n;
    }
    return true;
}

// The guarded copy's steps over POSIX descriptors.
class PosixCopy final : public copying::CopySteps {
public:
    CopyResult OpenSource(const std::string& source, bool guarded) override
    {
        // O_NONBLOCK: opening a fifo planted under the source name must not hang.
        m_in.reset(posix::Open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (m_in.get() >= 0)
            return CopyResult::Copied;
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:  // a symbolic link, which O_NOFOLLOW refuses
            return CopyResult::SourceMissing;
        case EACCES:
        case EPERM:
            return CopyResult::SourceUnreadable;
        case EWOULDBLOCK:  // a lease held by a writer
            return guarded ? CopyResult::SourceLocked : CopyResult::Failed;
        default:
            return CopyResult::Failed;
        }
    }

    bool Describe(copying::SourceInfo& info) override
    {
        struct stat st {};
        if (Calls().fstat(m_in.get(), &st) != 0)
            return false;
        info.regular = S_ISREG(st.st_mode);
        info.size = static_cast<int64_t>(st.st_size);
        info.allocated = static_cast<int64_t>(st.st_blocks) * 512;
        info.modifiedNs = posix::NsOf(st.st_mtim);
        m_identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0, 0};
        return true;
    }

    CopyResult CheckWriters() override
    {
        // A shared flock fails while another holder has an exclusive one; it is
        // kept for the copy so that no writer can take one meanwhile, and goes
        // with the descriptor. A file system without locks (some NFS, SMB and
        // FUSE mounts) refuses the call: no lock can be seen there, and the checks
        // of size, time and identity still guard the copy.
        if (Calls().flock(m_in.get(), LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return CopyResult::SourceLocked;
            if (errno != ENOLCK && !notOffered(errno))
                return CopyResult::Failed;
        }
        if (hasForeignWriteLock(m_in.get()))
            return CopyResult::SourceLocked;
        // A writer that neither locks nor writes for a while (a fax receiver
        // waiting for the next page) still has the file open.
        return writersOf(m_in.get()) == Writers::Open ? CopyResult::SourceBeingWritten : CopyResult::Copied;
    }

    int64_t FreeSpace(const std::string& folder) override
    {
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) != 0)
            return -1;
        return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    }

    CopyResult CreateTarget(const std::string& target) override
    {
        m_out.reset(posix::RetryOnInterrupt(
            [&] { return Calls().open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        if (m_out.get() >= 0)
            return CopyResult::Copied;
        return errno == EEXIST ? CopyResult::TargetExists : CopyResult::Failed;
    }

    CopyResult CopyData(int64_t& copied) override
    {
        try {
            if (copyHolding(copied))
                return CopyResult::Copied;
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
        return errno == ENOSPC || errno == EDQUOT ? CopyResult::NoSpace : CopyResult::Failed;
    }

    CopyResult CheckAfter(const std::string& source) override
    {
        if (hasForeignWriteLock(m_in.get()))
            return CopyResult::SourceLocked;
        // The name may meanwhile stand for another file (a writer that renames
        // its finished file over the old one).
        struct stat atPath {};
        if (Calls().lstat(source.c_str(), &atPath) != 0)
            return errno == ENOENT ? CopyResult::SourceMissing : CopyResult::Failed;
        if (static_cast<uint64_t>(atPath.st_dev) != m_identity.device ||
            static_cast<uint64_t>(atPath.st_ino) != m_identity.inode)
            return CopyResult::SourceChanging;
        return CopyResult::Copied;
    }

    bool CloseTarget() override { return m_out.close(); }

    void RemoveTarget(const std::string& target) override
    {
        m_out.close();
        Calls().unlink(target.c_str());
    }

private:
    // Copies the data of the source, region by region, so that its holes stay
    // holes in the target (a sparse file of gigabytes may take a few kilobytes),
    // then gives the target the source's length. Returns false with errno set.
    bool copyHolding(int64_t& copied)
    {
        const int in = m_in.get();
        bool kernelCopy = true;
        std::unique_ptr<uint8_t[]> buffer;
        int64_t offset = 0;
        for (;;) {
            const off_t data = Calls().lseek(in, offset, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break;  // nothing but a hole up to the end
            const off_t hole = data < 0 ? -1 : Calls().lseek(in, data, SEEK_HOLE);
            if (hole < 0) {
                // A file system without the query: everything up to the end is data.
                if (errno != EINVAL && errno != EOPNOTSUPP)
                    return false;
                return copyRange(in, m_out.get(), offset, INT64_MAX, kernelCopy, buffer) && finishCopy(offset, copied);
            }
            offset = data;
            if (!copyRange(in, m_out.get(), offset, hole, kernelCopy, buffer))
                return false;
            if (offset < hole)
                break;  // the file got shorter meanwhile
        }
        return finishCopy(offset, copied);
    }

    // Gives the target the source's length (a hole at the end has no data to copy).
    bool finishCopy(int64_t offset, int64_t& copied)
    {
        struct stat st {};
        if (Calls().fstat(m_in.get(), &st) != 0)
            return false;
        // A file that grew meanwhile counts as copied to the end seen; the stamp check tells.
        copied = std::max<int64_t>(offset, st.st_size);
        return ::ftruncate(m_out.get(), copied) == 0;
    }

    FdGuard m_in;
    FdGuard m_out;
    FileStamp m_identity;
};

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    try {
        PosixCopy steps;
        return copying::RunCopy(steps, source, target, minAgeMs);
    } catch (...) {
        // The copy itself reports every failure by its result; this keeps the
        // promise never to throw whatever the library does.
        return CopyResult::Failed;
    }
}

namespace {

// What link() answers where the file system has no hard links, or will not let
// this user link the file (fs.protected_hardlinks refuses another user's file):
// the rename goes another way then. EXDEV is no such answer: the target lies on
// another file system, where no rename reaches.
bool linkRefused(int error)
{
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// Renames through a hard link under the new name, which fails on a name that is
// taken, then removes the old name. refused tells that the file system will not
// link this file, and nothing was changed.
FileResult renameThroughLink(const std::string& source, const std::string& target, bool& refused)
{
    if (Calls().link(source.c_str(), target.c_str()) != 0) {
        refused = linkRefused(errno);
        return FileResult::FromLastError();
    }
    if (Calls().unlink(source.c_str()) != 0) {
        const FileResult failed = FileResult::FromLastError();
        Calls().unlink(target.c_str());
        return failed;
    }
    return FileResult::Done();
}

// Whether what lstat shows under a name is the empty file made as a placeholder
// (made: its fstat), or any empty regular file when made is null.
bool isPlaceholder(const struct stat& now, const struct stat* made)
{
    if (!S_ISREG(now.st_mode) || now.st_size != 0)
        return false;
    return made == nullptr || (now.st_dev == made->st_dev && now.st_ino == made->st_ino);
}

// Removes the placeholder under target, but only while the name still holds it.
void removePlaceholder(const std::string& target, const struct stat* made)
{
    struct stat now {};
    if (Calls().lstat(target.c_str(), &now) == 0 && isPlaceholder(now, made))
        Calls().unlink(target.c_str());
}

// Renames over an empty placeholder that an exclusive create puts under the new
// name: the create fails on a name that is taken, and rename() then replaces
// nothing but the placeholder. This is not atomic. Between the last look at the
// name and the rename a third party could remove the placeholder and put a file
// of its own there, which the rename would replace. It is used only where the
// file system offers nothing atomic: no RENAME_NOREPLACE, and no hard link of
// this file (another user's file under fs.protected_hardlinks, a file system
// without hard links).
FileResult renameOverPlaceholder(const std::string& source, const std::string& target)
{
    FdGuard placeholder(posix::RetryOnInterrupt(
        [&] { return Calls().open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (placeholder.get() < 0)
        return FileResult::FromLastError();
    struct stat made {};
    if (Calls().fstat(placeholder.get(), &made) != 0) {
        const FileResult failed = FileResult::FromLastError();
        placeholder.close();
        // Made a moment ago and still empty: nothing anybody wrote is lost.
        removePlaceholder(target, nullptr);
        return failed;
    }
    struct stat now {};
    if (Calls().lstat(target.c_str(), &now) != 0) {
        if (errno != ENOENT)
            return FileResult::FromLastError();
        // Somebody removed the placeholder: the name is in another's hands.
        return FileResult::Failed(std::make_error_code(std::errc::file_exists));
    }
    if (!isPlaceholder(now, &made))
        return FileResult::Failed(std::make_error_code(std::errc::file_exists));
    // Closed before the rename: an NFS client would otherwise keep the replaced
    // placeholder as a hidden .nfs file for as long as it stays open.
    placeholder.close();
    if (Calls().rename(source.c_str(), target.c_str()) != 0) {
        const FileResult failed = FileResult::FromLastError();
        removePlaceholder(target, &made);
        return failed;
    }
    return FileResult::Done();
}

}  // namespace

FileResult RenameNoReplace(const std::string& source, const std::string& target)
{
    if (Calls().renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return FileResult::Done();
    if (!notOffered(errno))
        return FileResult::FromLastError();
    // The file system cannot rename without replacing (sshfs and other FUSE
    // mounts, NFS, SMB). A hard link fails on a taken name just the same, and is
    // tried first where it can be had: for this user's own files, and any as root.
    struct stat info {};
    if (Calls().lstat(source.c_str(), &info) != 0)
        return FileResult::FromLastError();
    const uid_t user = ::geteuid();
    if (user == 0 || info.st_uid == user) {
        bool refused = false;
        const FileResult linked = renameThroughLink(source, target, refused);
        if (!refused)
            return linked;
    }
    return renameOverPlaceholder(source, target);
}

Found<FileStamp> FileStampOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return FileResult::FromLastError();
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedNs = posix::NsOf(info.st_mtim);
    return stamp;
}

Found<std::unique_ptr<TFileStream>> OpenRegularFile(const std::string& path)
{
    // The path is looked at without opening what it names (a device or a fifo
    // might act on an open); the file found is then opened through that very
    // handle, so nothing put at the path meanwhile is opened instead.
    const FdGuard probe(posix::Open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (probe.get() < 0)
        return FileResult::FromLastError();
    struct stat info {};
    if (::fstat(probe.get(), &info) != 0)
        return FileResult::FromLastError();
    if (!S_ISREG(info.st_mode))
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    try {
        return std::make_unique<TFileStream>("/proc/self/fd/" + std::to_string(probe.get()), fmOpenRead);
    } catch (const EFOpenError& e) {
        return FileResult::Failed(e.Code());
    } catch (const std::exception&) {
        return FileResult::Failed(std::make_error_code(std::errc::not_enough_memory));
    }
}

FileResult DeleteFile(const std::string& path)
{
    // unlink never removes a folder (EISDIR), and removes a symbolic link itself.
    return Calls().unlink(path.c_str()) == 0 ? FileResult::Done() : FileResult::FromLastError();
}

FileResult SyncFolder(const std::string& folder)
{
    FdGuard fd(posix::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return FileResult::FromLastError();
    // Some file systems cannot fsync a folder at all and say EINVAL; there is
    // nothing more to make durable through this call then.
    if (::fsync(fd.get()) == 0 || errno == EINVAL)
        return FileResult::Done();
    return FileResult::FromLastError();
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileResult PathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? FileResult::Done() : FileResult::FromLastError();
}

bool MatchesSearchPattern(const std::string& name, const std::string& pattern)
{
    return MatchesWildcard(name, pattern);
}

bool MayUseFolder(const std::string& path, FolderUse use)
{
    return ::access(path.c_str(), (use == FolderUse::Read ? R_OK : W_OK) | X_OK) == 0;
}

struct DirectorySearch::Impl {
    DIR* dir = nullptr;
    std::string pattern;
    PassedOverSink passedOver;
    // Another user's file in the folder cannot be deleted by this user.
    bool othersKept = false;
    uid_t user = 0;
};

DirectorySearch::DirectorySearch(const std::string& folder, const std::string& pattern, PassedOverSink passedOver)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->dir = ::opendir(folder.c_str());
    m_impl->pattern = pattern;
    m_impl->passedOver = std::move(passedOver);
    m_impl->user = ::geteuid();
    struct stat st {};
    if (m_impl->dir != nullptr && ::fstat(::dirfd(m_impl->dir), &st) == 0)
        m_impl->othersKept = (st.st_mode & S_ISVTX) != 0 && m_impl->user != 0 && st.st_uid != m_impl->user;
}

DirectorySearch::~DirectorySearch()
{
    Close();
}

namespace {

PassedOverKind kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return PassedOverKind::SymbolicLink;
    if (S_ISDIR(mode))
        return PassedOverKind::Folder;
    if (S_ISFIFO(mode))
        return PassedOverKind::Fifo;
    if (S_ISSOCK(mode))
        return PassedOverKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return PassedOverKind::Device;
    return PassedOverKind::NotRegular;
}

}  // namespace

bool DirectorySearch::Next(std::string& name)
{
    if (m_impl->dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(m_impl->dir)) {
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0 ||
            !MatchesSearchPattern(entryName, m_impl->pattern))
            continue;
        // d_type can be unknown and says nothing reliable about links; ask lstat.
        struct stat st {};
        if (::fstatat(::dirfd(m_impl->dir), entryName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // removed meanwhile
        std::optional<PassedOverKind> passed;
        if (entryName[0] == '.')
            passed = PassedOverKind::HiddenName;
        else if (!S_ISREG(st.st_mode))
            passed = kindOf(st.st_mode);
        else if (m_impl->othersKept && st.st_uid != m_impl->user)
            passed = PassedOverKind::OtherUsersFile;
        if (passed) {
            // The lock file, the sources that jobs set aside to delete them, the
            // claims and the work files are the program's own.
            if (m_impl->passedOver && std::strcmp(entryName, kFolderLockName) != 0 &&
                std::strncmp(entryName, kPrivatePrefix, std::strlen(kPrivatePrefix)) != 0) {
                const FileStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                      static_cast<int64_t>(st.st_size), posix::NsOf(st.st_mtim)};
                m_impl->passedOver(entryName, *passed, stamp);
            }
            continue;
        }
        name = entryName;
        return true;
    }
    return false;
}

void DirectorySearch::Close()
{
    if (m_impl && m_impl->dir != nullptr) {
        ::closedir(m_impl->dir);
        m_impl->dir = nullptr;
    }
}

}  // namespace platform
