// TFileStream's calls to the system over POSIX file descriptors: open, close, positioned reads and writes, size, fsync.
#include "platform/Stream.h"

#include "platform/FileStreamBuffer.h"
#include "platform/Posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::detail::kFileBufferSize;

using platform::detail::OpenMode;
using platform::detail::fileMessage;
using platform::detail::lastError;
using platform::detail::named;
using platform::detail::streamError;

// How much a growing file writes before its new data is handed to the disk.
constexpr int64_t kWritebackChunk = 1024 * 1024;

// Starts writing a growing file's new data to the disk, without waiting for it:
// the fsync that makes the file durable then waits for little more than the
// file system's own records. Nothing depends on it: a file system that does
// not take the hint leaves the whole write to the fsync.
void startWriteback(int fd, int64_t& writebackFrom, int64_t writtenTo) noexcept
{
    if (writtenTo - writebackFrom < kWritebackChunk)
        return;
    ::sync_file_range(fd, writebackFrom, writtenTo - writebackFrom, SYNC_FILE_RANGE_WRITE);
    writebackFrom = writtenTo;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, TShareMode share) : m_fileName(fileName)
{
    const std::optional<OpenMode> open = platform::detail::DecodeMode(mode);
    if (!open)
        throw EFOpenError(fileMessage("Cannot open file", fileName, named(std::errc::invalid_argument)),
                          named(std::errc::invalid_argument));
    const bool create = open->creation != OpenMode::Creation::Existing;
    const bool createNew = open->creation == OpenMode::Creation::CreateNew;
    m_writable = open->write;
    int flags = O_CLOEXEC | (open->read && open->write ? O_RDWR : open->write ? O_WRONLY : O_RDONLY);
    // No O_TRUNC for fmCreate: truncating before the exclusive lock is ours
    // would destroy the content of a file that another holder has locked.
    if (create)
        flags |= O_CREAT | O_NOFOLLOW | (createNew ? O_EXCL : 0);
    const char* what = create ? "Cannot create file" : "Cannot open file";
    m_buffer.resize(static_cast<size_t>(kFileBufferSize));

    platform::posix::FdGuard fd(platform::posix::Open(fileName.c_str(), flags, createNew ? 0600 : 0666));
    auto fail = [&](const std::error_code& error) { throw EFOpenError(fileMessage(what, fileName, error), error); };
    if (fd.get() < 0)
        fail(lastError());

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(lastError());
    if (S_ISDIR(st.st_mode))
        fail(named(std::errc::is_a_directory));
    if ((share & fmShareExclusive) != 0 &&
        platform::posix::RetryOnInterrupt([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        fail(lastError());
    if (create && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)
        fail(lastError());

    m_fd = fd.release();
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0) {
        flushWrites();
        ::close(m_fd);
    }
}

int64_t TFileStream::preadAll(void* buffer, int64_t count, int64_t offset) noexcept
{
    return platform::posix::ReadAllAt(m_fd, buffer, count, offset);
}

int64_t TFileStream::pwriteAll(const void* buffer, int64_t count, int64_t offset) noexcept
{
    const int64_t done = platform::posix::WriteAllAt(m_fd, buffer, count, offset);
    if (done < count)
        m_writeError = lastError();
    forgetCached(offset, offset + done);
    startWriteback(m_fd, m_writebackFrom, offset + done);
    return done;
}

int64_t TFileStream::GetSize()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return -1;
    int64_t size = st.st_size;
    if (m_dirtyFrom >= 0)
        size = std::max(size, m_dirtyTo);
    return size;
}

void TFileStream::SetSize(int64_t size)
{
    if (size < 0)
        throw streamError("Cannot set the size of \"" + m_fileName + "\".", named(std::errc::invalid_argument));
    FlushBuffer();
    dropReadBuffer();
    std::fill(m_cacheBlock.begin(), m_cacheBlock.end(), -1);
    if (::ftruncate(m_fd, size) != 0) {
        const std::error_code error = lastError();
        throw streamError("Cannot set the size of \"" + m_fileName + "\".", error);
    }
    if (m_position > size)
        m_position = size;
}

namespace {

// The process's umask, read without changing it where the kernel tells it.
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(value);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

void TFileStream::GrantDefaultAccess(const std::string& model)
{
    mode_t mode = 0666 & ~currentUmask();
    struct stat info {};
    if (!model.empty() && ::stat(model.c_str(), &info) == 0)
        mode &= info.st_mode;
    if (::fchmod(m_fd, mode) != 0) {
        const std::error_code error = lastError();
        throw streamError("Cannot set the permissions of \"" + m_fileName + "\".", error);
    }
}

void TFileStream::Sync()
{
    FlushBuffer();
    if (::fsync(m_fd) != 0) {
        const std::error_code error = lastError();
        throw streamError("Cannot flush \"" + m_fileName + "\" to disk.", error);
    }
}
