// File operations over POSIX calls: guarded copy, non-replacing rename, delete, fsync, search.
#include "platform/FileOps.h"

#include "platform/Clock.h"
#include "platform/FolderLock.h"
#include "platform/Posix.h"
#include "platform/SetAside.h"

#include <cerrno>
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
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kCopyBufferSize = 1024 * 1024;

using posix::FdGuard;

bool sameContentStamp(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether some other holder keeps a POSIX record lock that excludes readers
// (a write lock) anywhere in the file. The open-file-description query also
// sees the classic locks of this very process; older kernels only know F_GETLK.
bool hasForeignWriteLock(int fd)
{
    struct flock query {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    query.l_pid = 0;
    if (::fcntl(fd, F_OFD_GETLK, &query) != 0) {
        query = {};
        query.l_type = F_RDLCK;
        query.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &query) != 0)
            return false;
    }
    return query.l_type != F_UNLCK;
}

// Copies from the current end of what was copied to EOF; returns false on a
// device error. copy_file_range lets the kernel (or the file system) move the
// data; where it refuses, a plain read/write loop takes over.
bool copyContents(int in, int out, int64_t& copied)
{
    copied = 0;
    bool kernelCopy = true;
    while (kernelCopy) {
        loff_t inOffset = copied;
        loff_t outOffset = copied;
        const ssize_t n = posix::RetryOnInterrupt(
            [&] { return ::copy_file_range(in, &inOffset, out, &outOffset, kCopyBufferSize * 16, 0); });
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM)
            return false;
        // Also at n == 0: some file systems report 0 for data they cannot copy,
        // so the read loop below confirms the end of the file.
        kernelCopy = false;
    }
    // Not zeroed: after a kernel copy it only confirms the end of the file.
    std::unique_ptr<uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<uint8_t[]>(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    for (;;) {
        const ssize_t n = posix::RetryOnInterrupt([&] { return ::pread(in, buffer.get(), kCopyBufferSize, copied); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (posix::WriteAllAt(out, buffer.get(), n, copied) != n)
            return false;
        copied += n;
    }
}

CopyResult copyFile(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    const int64_t startMs = RealTimeMs();
    // O_NONBLOCK: opening a fifo planted under the source name must not hang.
    FdGuard in(posix::Open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:  // a symbolic link, which O_NOFOLLOW refuses
            return CopyResult::SourceMissing;
        case EACCES:
        case EPERM:
            return CopyResult::SourceUnreadable;
        case EWOULDBLOCK:  // a lease held by a writer
            return minAgeMs > 0 ? CopyResult::SourceLocked : CopyResult::Failed;
        default:
            return CopyResult::Failed;
        }
    }
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        return CopyResult::Failed;
    if (!S_ISREG(before.st_mode))
        return CopyResult::SourceMissing;

    const bool guarded = minAgeMs > 0;
    if (guarded) {
        // A writer stamps the file with the current time; a time far in the
        // future (a skewed clock) does not mean that anybody is writing now.
        const int64_t age = startMs - posix::MsOf(before.st_mtim);
        if (age < minAgeMs && age > -minAgeMs)
            return CopyResult::SourceTooRecent;
        // A shared flock fails while another holder has an exclusive one; it is
        // kept for the copy so that no writer can take one meanwhile, and goes
        // with the descriptor.
        if (::flock(in.get(), LOCK_SH | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? CopyResult::SourceLocked : CopyResult::Failed;
        if (hasForeignWriteLock(in.get()))
            return CopyResult::SourceLocked;
    }

    FdGuard out(posix::Open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno == EEXIST ? CopyResult::TargetExists : CopyResult::Failed;

    auto failWith = [&](CopyResult result) {
        out.close();
        ::unlink(target.c_str());
        return result;
    };

    int64_t copied = 0;
    if (!copyContents(in.get(), out.get(), copied))
        return failWith(CopyResult::Failed);

    if (guarded) {
        struct stat after {};
        if (::fstat(in.get(), &after) != 0)
            return failWith(CopyResult::Failed);
        if (!sameContentStamp(before, after) || copied != static_cast<int64_t>(after.st_size))
            return failWith(CopyResult::SourceChanging);
        if (hasForeignWriteLock(in.get()))
            return failWith(CopyResult::SourceLocked);
        // The name may meanwhile stand for another file (a writer that renames
        // its finished file over the old one).
        struct stat atPath {};
        if (::lstat(source.c_str(), &atPath) != 0)
            return failWith(errno == ENOENT ? CopyResult::SourceMissing : CopyResult::Failed);
        if (atPath.st_dev != before.st_dev || atPath.st_ino != before.st_ino)
            return failWith(CopyResult::SourceChanging);
    }

    if (!out.close())
        return failWith(CopyResult::Failed);
    return CopyResult::Copied;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

CopyResult CopyFileNoReplace(const std::string& source, const std::string& target, int64_t minAgeMs)
{
    try {
        return copyFile(source, target, minAgeMs);
    } catch (...) {
        // copyFile itself reports every failure by its result; this keeps the
        // promise never to throw whatever the library does.
        return CopyResult::Failed;
    }
}

bool RenameNoReplace(const std::string& source, const std::string& target)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot rename without replacing: a hard link fails on an
    // existing name just the same, and the old name goes afterwards.
    if (::link(source.c_str(), target.c_str()) != 0)
        return false;
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        errno = error;
        return false;
    }
    return true;
}

std::optional<FileStamp> FileStampOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedNs = posix::NsOf(info.st_mtim);
    return stamp;
}

std::unique_ptr<TFileStream> OpenRegularFile(const std::string& path)
{
    // The path is looked at without opening what it names (a device or a fifo
    // might act on an open); the file found is then opened through that very
    // handle, so nothing put at the path meanwhile is opened instead.
    const FdGuard probe(posix::Open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (probe.get() < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(probe.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    try {
        return std::make_unique<TFileStream>("/proc/self/fd/" + std::to_string(probe.get()), fmOpenRead);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool DeleteFile(const std::string& path)
{
    // unlink never removes a folder (EISDIR), and removes a symbolic link itself.
    return ::unlink(path.c_str()) == 0;
}

bool SyncFile(const std::string& path)
{
    FdGuard fd(posix::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    return ::fsync(fd.get()) == 0;
}

bool SyncFolder(const std::string& folder)
{
    FdGuard fd(posix::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // Some file systems cannot fsync a folder at all and say EINVAL; there is
    // nothing more to make durable through this call then.
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool MayUseFolder(const std::string& path, FolderUse use)
{
    return ::access(path.c_str(), (use == FolderUse::Read ? R_OK : W_OK) | X_OK) == 0;
}

struct DirectorySearch::Impl {
    DIR* dir = nullptr;
    std::string pattern;
    PassedOverSink passedOver;
};

DirectorySearch::DirectorySearch(const std::string& folder, const std::string& pattern, PassedOverSink passedOver)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->dir = ::opendir(folder.c_str());
    m_impl->pattern = pattern;
    m_impl->passedOver = std::move(passedOver);
}

DirectorySearch::~DirectorySearch()
{
    Close();
}

namespace {

const char* kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no regular file";
}

}  // namespace

bool DirectorySearch::Next(std::string& name)
{
    if (m_impl->dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(m_impl->dir)) {
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0 ||
            !MatchesWildcard(entryName, m_impl->pattern))
            continue;
        // d_type can be unknown and says nothing reliable about links; ask lstat.
        struct stat st {};
        if (::fstatat(::dirfd(m_impl->dir), entryName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // removed meanwhile
        const bool hidden = entryName[0] == '.';
        if (hidden || !S_ISREG(st.st_mode)) {
            // The lock file and the sources that jobs set aside to delete them are the program's own.
            if (m_impl->passedOver && std::strcmp(entryName, kFolderLockName) != 0 &&
                std::strncmp(entryName, kSetAsidePrefix, std::strlen(kSetAsidePrefix)) != 0) {
                const FileStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                      static_cast<int64_t>(st.st_size), posix::NsOf(st.st_mtim)};
                m_impl->passedOver(entryName, hidden ? "a hidden file" : kindOf(st.st_mode), stamp);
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
