// SetAside over POSIX: the private names of a folder, and the hold as a shared open-file-description lock.
#include "platform/SetAside.h"

#include "platform/Posix.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A shared lock over the whole file, also beyond its end: a descriptor open for
// reading may take it, and it keeps no reader out.
int lockCall(int fd, int command, struct flock& range)
{
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    range.l_pid = 0;
    return posix::RetryOnInterrupt([&] { return ::fcntl(fd, command, &range); });
}

// Whether a description other than fd's holds any lock on the file: the query
// asks for a write lock, which every other lock would refuse.
bool heldByAnother(int fd, int command)
{
    struct flock query {};
    query.l_type = F_WRLCK;
    if (lockCall(fd, command, query) != 0)
        return true;
    return query.l_type != F_UNLCK;
}

}  // namespace

std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                names.emplace_back(entry->d_name);
        }
    } catch (const std::exception&) {
        // Out of memory: what was found so far.
    }
    ::closedir(dir);
    return names;
}

Found<FileStamp> StampOfOpened(const std::string& path)
{
    // O_NONBLOCK: a fifo at the path must not hang the open.
    const posix::FdGuard fd(posix::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return FileResult::FromLastError();
    if (!S_ISREG(info.st_mode))
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_size), posix::NsOf(info.st_mtim)};
}

FileHold::~FileHold()
{
    Release();
}

FileResult FileHold::TryHold(const std::string& path)
{
    Release();
    // O_NONBLOCK: a fifo at the path must not hang the open.
    posix::FdGuard fd(posix::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        return FileResult::FromLastError();
    if (!S_ISREG(info.st_mode))
        return FileResult::Failed(std::make_error_code(std::errc::invalid_argument));
    // Open-file-description locks conflict between descriptions, also of one
    // process; kernels older than 3.15 know only the per-process kind.
    int setCommand = F_OFD_SETLK, getCommand = F_OFD_GETLK;
    struct flock range {};
    range.l_type = F_RDLCK;
    int rc = lockCall(fd.get(), setCommand, range);
    if (rc != 0 && errno == EINVAL) {
        setCommand = F_SETLK;
        getCommand = F_GETLK;
        range = {};
        range.l_type = F_RDLCK;
        rc = lockCall(fd.get(), setCommand, range);
    }
    if (rc != 0 && (errno == ENOLCK || errno == EOPNOTSUPP)) {
        // A file system without locks: held all the same, with no mark for
        // others to see. A poll that takes the file for a dead job's then gives
        // it its name back, which this job finds and says; nothing is lost.
        m_fd = fd.release();
        return FileResult::Done();
    }
    if (rc != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return FileStatus::Busy;
        return FileResult::FromLastError();
    }
    if (heldByAnother(fd.get(), getCommand))
        return FileStatus::Busy;
    m_fd = fd.release();
    return FileResult::Done();
}

std::optional<FileStamp> FileHold::Stamp() const
{
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return std::nullopt;
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<int64_t>(info.st_size), posix::NsOf(info.st_mtim)};
}

void FileHold::Release() noexcept
{
    // Closing the only descriptor of the description drops its lock.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
