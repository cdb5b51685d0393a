// TFileStream's calls to the system over Win32 file handles: share modes, positioned reads and writes, size, FlushFileBuffers.
#include "platform/Stream.h"

#include "platform/FileStreamBuffer.h"
#include "platform/win/Win32.h"

#include <algorithm>

#include <io.h>

using platform::detail::kFileBufferSize;
using platform::win::HandleGuard;
using platform::win::HandleOf;

namespace {

// One ReadFile or WriteFile moves at most this much, far below its 32-bit count.
constexpr int64_t kMaxTransfer = 1 << 30;

using platform::detail::OpenMode;
using platform::detail::fileMessage;
using platform::detail::lastError;
using platform::detail::named;
using platform::detail::streamError;

OVERLAPPED at(int64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return position;
}

// The system's lazy writer puts a file's changed pages on disk within seconds of
// their writing; this long after the last write, none are left in memory.
constexpr int64_t kLazyWriterDoneMs = 30 * 1000;

// Whether a file that refuses a handle that may write (marked read-only, held by a
// reader that shares it with no writer, or not this user's to write) reached the
// disk anyway: it cannot be written now, and its last write lies long enough back.
bool writtenLongAgo(HANDLE file, const std::error_code& refused)
{
    if (refused.category() != std::system_category() ||
        (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION))
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        return false;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return platform::win::UnixMsOf(now) - platform::win::UnixMsOf(info.ftLastWriteTime) >= kLazyWriterDoneMs;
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
    const DWORD access = (open->read ? GENERIC_READ : 0) | (open->write ? GENERIC_WRITE : 0);
    const char* what = create ? "Cannot create file" : "Cannot open file";
    m_buffer.resize(static_cast<size_t>(kFileBufferSize));
    auto fail = [&](const std::error_code& error) { throw EFOpenError(fileMessage(what, fileName, error), error); };

    // Exclusive sharing admits no other opener at all, not even a reader, for as
    // long as the stream is open; the share check comes before anything else, so a
    // file that another holds is never truncated. A reparse point (a symbolic link
    // or a junction) at the name is opened itself, never followed; CREATE_NEW opens
    // nothing that exists. A new file takes the permissions the folder hands down.
    const DWORD shareMode = (share & fmShareExclusive) != 0 ? platform::win::kShareNone : platform::win::kShareAll;
    const DWORD disposition = createNew ? CREATE_NEW : create ? OPEN_ALWAYS : OPEN_EXISTING;
    HandleGuard handle(platform::win::OpenFile(fileName, access, shareMode, disposition,
                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(platform::win::WidePath(fileName).c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            fail(named(std::errc::is_a_directory));
        fail({static_cast<int>(error), std::system_category()});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        fail(lastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        fail(named(std::errc::is_a_directory));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || ::GetFileType(handle.get()) != FILE_TYPE_DISK)
        fail(named(std::errc::invalid_argument));
    if (create && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)) {
        FILE_END_OF_FILE_INFO end{};
        if (!::SetFileInformationByHandle(handle.get(), FileEndOfFileInfo, &end, sizeof end))
            fail(lastError());
    }

    m_fd = platform::win::DescriptorOf(handle.release(), m_writable);
    if (m_fd < 0)
        fail(named(std::errc::too_many_files_open));
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0) {
        flushWrites();
        ::_close(m_fd);
    }
}

int64_t TFileStream::preadAll(void* buffer, int64_t count, int64_t offset) noexcept
{
    auto* out = static_cast<uint8_t*>(buffer);
    const HANDLE handle = HandleOf(m_fd);
    int64_t done = 0;
    while (done < count) {
        OVERLAPPED position = at(offset + done);
        DWORD n = 0;
        if (!::ReadFile(handle, out + done, static_cast<DWORD>(std::min(count - done, kMaxTransfer)), &n, &position))
            break;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::pwriteAll(const void* buffer, int64_t count, int64_t offset) noexcept
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    const HANDLE handle = HandleOf(m_fd);
    int64_t done = 0;
    while (done < count) {
        OVERLAPPED position = at(offset + done);
        DWORD n = 0;
        if (!::WriteFile(handle, in + done, static_cast<DWORD>(std::min(count - done, kMaxTransfer)), &n, &position)) {
            m_writeError = lastError();
            break;
        }
        if (n == 0) {
            m_writeError = {ERROR_DISK_FULL, std::system_category()};
            break;
        }
        done += n;
    }
    forgetCached(offset, offset + done);
    return done;
}

int64_t TFileStream::GetSize()
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(m_fd), &size))
        return -1;
    int64_t result = size.QuadPart;
    if (m_dirtyFrom >= 0)
        result = std::max(result, m_dirtyTo);
    return result;
}

void TFileStream::SetSize(int64_t size)
{
    if (size < 0)
        throw streamError("Cannot set the size of \"" + m_fileName + "\".", named(std::errc::invalid_argument));
    FlushBuffer();
    dropReadBuffer();
    std::fill(m_cacheBlock.begin(), m_cacheBlock.end(), -1);
    // Unlike SetEndOfFile this leaves the handle's own position alone; a file
    // grown this way reads as zeros up to its new end.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(HandleOf(m_fd), FileEndOfFileInfo, &end, sizeof end)) {
        const std::error_code error = lastError();
        throw streamError("Cannot set the size of \"" + m_fileName + "\".", error);
    }
    if (m_position > size)
        m_position = size;
}

void TFileStream::GrantDefaultAccess(const std::string&)
{
    // Nothing to widen: the file was made with the permissions its folder hands
    // down to every new file.
}

void TFileStream::Sync()
{
    FlushBuffer();
    const HANDLE own = HandleOf(m_fd);
    if (m_writable) {
        if (!::FlushFileBuffers(own)) {
            const std::error_code error = lastError();
            throw streamError("Cannot flush \"" + m_fileName + "\" to disk.", error);
        }
        return;
    }
    // FlushFileBuffers needs a handle that may write: a stream opened for reading
    // (a file that another job or program wrote) flushes through a second handle
    // of the very same file, which its own sharing must admit (an exclusive
    // reader's does not) and this user must be allowed to write.
    HandleGuard writer(::ReOpenFile(own, GENERIC_WRITE, platform::win::kShareAll, 0));
    if (writer.valid() && ::FlushFileBuffers(writer.get()))
        return;
    const std::error_code error = lastError();
    if (!writtenLongAgo(own, error))
        throw streamError("Cannot flush \"" + m_fileName + "\" to disk.", error);
}
