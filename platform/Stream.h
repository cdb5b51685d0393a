// TStream, TMemoryStream, TFileStream: seekable byte streams over memory and files (POSIX and Windows).
#pragma once

#include "platform/Exception.h"
#include "platform/FileResult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A seekable byte stream. Read and Write return the count actually moved (fewer
// than asked at the end of a stream, or when the device fails). Seek returns the
// new position from the beginning, or -1 when the target lies before the start
// or the device refuses. Writing beyond the end grows the stream; a gap left by a
// seek past the end reads as zeros.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    // Total length in bytes; the position is left where it was.
    virtual int64_t GetSize();
    // Truncates or extends (with zeros) to the given size; the position is kept
    // unless it lies beyond the new end, then it moves to the end. Throws
    // EStreamError when the device refuses.
    virtual void SetSize(int64_t size) = 0;

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Why the last write that fell short did, where the device tells it (the
    // system's reason for a file); empty otherwise.
    virtual std::error_code WriteError() const noexcept { return {}; }

    // Reads or writes exactly count bytes or throws EStreamError (a write's with
    // WriteError()).
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source's current position to this stream's current
    // position; count 0 copies the whole of source from its beginning. Returns the
    // count copied. Throws EStreamError when source ends early or a write falls short.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream held in memory, growing as written.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(m_size); }
    void SetSize(int64_t size) override;

    // The stream's bytes; valid until the next write or SetSize.
    uint8_t* Memory() { return m_data.data(); }
    const uint8_t* Memory() const { return m_data.data(); }
    void Clear();

private:
    void reserve(size_t size);

    std::vector<uint8_t> m_data;  // capacity; bytes beyond m_size are zero
    size_t m_size = 0;
    int64_t m_position = 0;
};

// How a file stream is opened.
enum TFileMode : int {
    fmOpenRead = 0,        // an existing file, read only
    fmOpenWrite = 1,       // an existing file, write only
    fmOpenReadWrite = 2,   // an existing file, read and write
    fmCreate = 0xFF00,     // a new empty file (an existing one is truncated), read and write
    fmCreateNew = 0xFE00,  // a new file that must not exist yet (not even as a link), made
                           // readable and writable by its owner alone, read and write
};

// Sharing: fmShareExclusive makes a second exclusive opener (in this or another
// process) fail while the stream is open. On POSIX systems it takes a non-blocking
// flock(LOCK_EX), which binds other exclusive openers only; on Windows the file is
// opened with no sharing at all, so no other opener, not even a reader, gets in.
enum TShareMode : int { fmShareDenyNone = 0, fmShareExclusive = 0x10 };

// A stream over a file descriptor, with one buffer for reads and writes kept
// coherent across seeks, so many small accesses cost few system calls. Small
// reads that jump about are served from a cache of small blocks (up to 4 MiB,
// made on first such read), so data read once is not fetched again. Both assume
// that no one else changes the file while it is open (exclusive sharing).
// Files are not inherited by child processes; fmCreate never follows a symbolic
// link at the path (O_NOFOLLOW; on Windows a reparse point is opened itself and
// refused), and fmCreateNew never opens anything that exists (O_EXCL, CREATE_NEW),
// so a file planted under the name by someone else is never written.
class TFileStream : public TStream {
public:
    // Throws EFOpenError naming the file and the system's reason when the open,
    // the creation or the exclusive lock fails.
    TFileStream(const std::string& fileName, TFileMode mode, TShareMode share = fmShareDenyNone);
    // Writes what is buffered and closes; errors at this point are dropped (call
    // FlushBuffer or Sync first to see them).
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;

    std::error_code WriteError() const noexcept override { return m_writeError; }

    // Hands buffered writes to the operating system; throws EStreamError on failure.
    void FlushBuffer();
    // FlushBuffer, then fsync: the data is on disk when this returns. Throws EStreamError.
    void Sync();
    // Gives the file the permissions a plain new file has (0666 less the umask):
    // for a file made with fmCreateNew once it is complete. When model names a
    // file that can be looked at, none that model lacks: a copy of a document is
    // never open to more people than the document. Throws EStreamError.
    void GrantDefaultAccess(const std::string& model = {});

    int Handle() const { return m_fd; }

private:
    bool flushWrites() noexcept;
    void dropReadBuffer() noexcept;
    int64_t preadAll(void* buffer, int64_t count, int64_t offset) noexcept;
    int64_t pwriteAll(const void* buffer, int64_t count, int64_t offset) noexcept;
    int64_t readCached(void* buffer, int64_t count) noexcept;
    int64_t findCached(int64_t block) const noexcept;
    void forgetCached(int64_t from, int64_t to) noexcept;

    std::string m_fileName;
    int m_fd = -1;
    bool m_writable = false;
    int64_t m_position = 0;  // logical position
    // One window of the file, [m_bufferStart, m_bufferStart + m_bufferLength),
    // holding the file's current bytes there; the dirty part (file offsets
    // [m_dirtyFrom, m_dirtyTo)) has not reached the file yet.
    std::vector<uint8_t> m_buffer;
    int64_t m_bufferStart = 0;
    int64_t m_bufferLength = 0;
    int64_t m_dirtyFrom = -1;  // -1 when clean
    int64_t m_dirtyTo = -1;
    // Small blocks of the file as it is on disk, for small reads that jump
    // about (a TIFF directory chain walked again for every page); made on
    // first use, set-associative by block number, least recently used out.
    std::unique_ptr<uint8_t[]> m_cacheData;  // not zeroed: only valid bytes are read
    std::vector<int64_t> m_cacheBlock;       // block number held by a slot, -1 when empty
    std::vector<int32_t> m_cacheLength;      // valid bytes of a slot (less at the end of the file)
    std::vector<uint64_t> m_cacheUse;        // when a slot was last used
    uint64_t m_cacheClock = 0;
    // Where the written data not yet handed to the disk begins (the POSIX side
    // starts its writeback as a file grows; the Windows side leaves it to the system).
    int64_t m_writebackFrom = 0;
    // Why the last write that fell short did (the system's reason).
    std::error_code m_writeError;
};
