// TStream, TMemoryStream, and the buffering and block cache of TFileStream, the same on every system.
#include "platform/Stream.h"

#include "platform/FileStreamBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

using platform::detail::kFileBufferSize;
constexpr int64_t kCopyChunk = 64 * 1024;
constexpr int64_t kCacheBlockSize = 1024;
constexpr int64_t kCacheWays = 8;
constexpr int64_t kCacheSets = 512;
constexpr int64_t kCacheSlots = kCacheWays * kCacheSets;

// The first slot of the set a block belongs to. Fibonacci hashing spreads
// blocks that lie at a regular stride over the sets.
int64_t cacheSet(int64_t block)
{
    return static_cast<int64_t>((static_cast<uint64_t>(block) * 0x9E3779B97F4A7C15ull) >> 55) % kCacheSets * kCacheWays;
}

// Position arithmetic that refuses to wrap instead of overflowing.
bool addOffset(int64_t base, int64_t offset, int64_t& result)
{
    return !__builtin_add_overflow(base, offset, &result);
}

// Where a seek from position lands: -1 for an unknown origin, a target before
// the start, an overflow, or a size that cannot be had. sizeOf is asked only for
// soEnd (for a file it costs a system call).
template <class SizeOf>
int64_t seekTarget(int64_t position, int64_t offset, TSeekOrigin origin, SizeOf sizeOf)
{
    int64_t base = 0;
    switch (origin) {
    case soBeginning:
        base = 0;
        break;
    case soCurrent:
        base = position;
        break;
    case soEnd:
        base = sizeOf();
        if (base < 0)
            return -1;
        break;
    default:
        return -1;
    }
    int64_t target = 0;
    if (!addOffset(base, offset, target) || target < 0)
        return -1;
    return target;
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::GetSize()
{
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EStreamError("Stream write error", WriteError());
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        if (source.Seek(0, soBeginning) != 0)
            throw EStreamError("Stream read error");
        count = source.GetSize();
    }
    if (count < 0)
        throw EStreamError("Stream read error");
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min(left, kCopyChunk);
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || m_position >= static_cast<int64_t>(m_size))
        return 0;
    const int64_t n = std::min(count, static_cast<int64_t>(m_size) - m_position);
    std::memcpy(buffer, m_data.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    int64_t end = 0;
    if (!addOffset(m_position, count, end))
        return 0;
    try {
        if (end > static_cast<int64_t>(m_size)) {
            reserve(static_cast<size_t>(end));
            m_size = static_cast<size_t>(end);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    std::memcpy(m_data.data() + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int64_t target = seekTarget(m_position, offset, origin, [this] { return static_cast<int64_t>(m_size); });
    if (target < 0)
        return -1;
    m_position = target;
    return m_position;
}

void TMemoryStream::SetSize(int64_t size)
{
    if (size < 0)
        throw EStreamError("Stream size error");
    const auto newSize = static_cast<size_t>(size);
    try {
        if (newSize > m_size)
            reserve(newSize);
    } catch (const std::exception&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
    if (newSize < m_size) {
        // Keep the bytes beyond the end zero, so that growth needs no clearing.
        std::fill(m_data.begin() + static_cast<std::ptrdiff_t>(newSize),
                  m_data.begin() + static_cast<std::ptrdiff_t>(m_size), uint8_t{0});
    }
    m_size = newSize;
    if (m_position > size)
        m_position = size;
}

void TMemoryStream::Clear()
{
    m_data.clear();
    m_data.shrink_to_fit();
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::reserve(size_t size)
{
    if (size <= m_data.size())
        return;
    // Grow geometrically so that many small appends stay linear overall;
    // resize value-initialises, which keeps the gap zero.
    size_t capacity = std::max<size_t>(m_data.size() + m_data.size() / 2, 256);
    capacity = std::max(capacity, size);
    m_data.resize(capacity);
}

// ---------------------------------------------------------------- TFileStream
// Opening, closing and the calls that reach the file are the system's own
// (FileStream.cpp, win/FileStream.cpp); a write that falls short leaves the
// system's reason in m_writeError.

bool TFileStream::flushWrites() noexcept
{
    if (m_dirtyFrom < 0)
        return true;
    const int64_t count = m_dirtyTo - m_dirtyFrom;
    const int64_t written = pwriteAll(m_buffer.data() + (m_dirtyFrom - m_bufferStart), count, m_dirtyFrom);
    m_dirtyFrom += written;
    if (written < count)
        return false;
    m_dirtyFrom = m_dirtyTo = -1;
    return true;
}

void TFileStream::dropReadBuffer() noexcept
{
    // Only ever called with no dirty bytes left in the buffer.
    m_bufferStart = 0;
    m_bufferLength = 0;
}

int64_t TFileStream::findCached(int64_t block) const noexcept
{
    const int64_t set = cacheSet(block);
    for (int64_t slot = set; slot < set + kCacheWays; ++slot) {
        if (m_cacheBlock[static_cast<size_t>(slot)] == block)
            return slot;
    }
    return -1;
}

int64_t TFileStream::readCached(void* buffer, int64_t count) noexcept
{
    if (m_cacheBlock.empty()) {
        try {
            m_cacheData.reset(new uint8_t[static_cast<size_t>(kCacheSlots * kCacheBlockSize)]);
            m_cacheBlock.assign(static_cast<size_t>(kCacheSlots), -1);
            m_cacheLength.assign(static_cast<size_t>(kCacheSlots), 0);
            m_cacheUse.assign(static_cast<size_t>(kCacheSlots), 0);
        } catch (const std::bad_alloc&) {
            m_cacheBlock.clear();
            return preadAll(buffer, count, m_position);
        }
    }
    const int64_t block = m_position / kCacheBlockSize;
    const int64_t offset = m_position % kCacheBlockSize;
    int64_t slot = findCached(block);
    // A block short of the wanted byte may have grown on disk since it was read.
    if (slot < 0 || m_cacheLength[static_cast<size_t>(slot)] <= offset) {
        if (slot < 0) {
            const int64_t set = cacheSet(block);
            slot = set;
            for (int64_t way = set + 1; way < set + kCacheWays; ++way) {
                if (m_cacheUse[static_cast<size_t>(way)] < m_cacheUse[static_cast<size_t>(slot)])
                    slot = way;
            }
        }
        const auto s = static_cast<size_t>(slot);
        m_cacheBlock[s] = -1;
        const int64_t n = preadAll(m_cacheData.get() + s * kCacheBlockSize, kCacheBlockSize, block * kCacheBlockSize);
        if (n <= offset)
            return 0;
        m_cacheBlock[s] = block;
        m_cacheLength[s] = static_cast<int32_t>(n);
    }
    const auto s = static_cast<size_t>(slot);
    m_cacheUse[s] = ++m_cacheClock;
    const int64_t n = std::min(count, m_cacheLength[s] - offset);
    std::memcpy(buffer, m_cacheData.get() + s * kCacheBlockSize + offset, static_cast<size_t>(n));
    return n;
}

void TFileStream::forgetCached(int64_t from, int64_t to) noexcept
{
    if (m_cacheBlock.empty() || from >= to)
        return;
    const int64_t first = from / kCacheBlockSize;
    const int64_t last = (to - 1) / kCacheBlockSize;
    if (last - first >= kCacheSlots) {
        std::fill(m_cacheBlock.begin(), m_cacheBlock.end(), -1);
        return;
    }
    for (int64_t block = first; block <= last; ++block) {
        const int64_t slot = findCached(block);
        if (slot >= 0)
            m_cacheBlock[static_cast<size_t>(slot)] = -1;
    }
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t left = count - done;
        const int64_t bufferEnd = m_bufferStart + m_bufferLength;
        if (m_position >= m_bufferStart && m_position < bufferEnd) {
            const int64_t n = std::min(left, bufferEnd - m_position);
            std::memcpy(out + done, m_buffer.data() + (m_position - m_bufferStart), static_cast<size_t>(n));
            m_position += n;
            done += n;
            continue;
        }
        // Outside the buffer the file itself must be current.
        if (!flushWrites())
            break;
        if (left >= kFileBufferSize) {
            const int64_t n = preadAll(out + done, left, m_position);
            m_position += n;
            done += n;
            break;
        }
        // Small reads away from the buffer come from small cached blocks, so a
        // jump costs little and blocks read before serve again; reading on from
        // the end of the buffer refills the buffer.
        const bool continues = m_bufferLength > 0 && m_position == m_bufferStart + m_bufferLength;
        if (!continues && left < kCacheBlockSize) {
            const int64_t n = readCached(out + done, left);
            if (n <= 0)
                break;
            m_position += n;
            done += n;
            continue;
        }
        dropReadBuffer();
        const int64_t n = preadAll(m_buffer.data(), kFileBufferSize, m_position);
        if (n <= 0)
            break;
        m_bufferStart = m_position;
        m_bufferLength = n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || !m_writable)
        return 0;
    int64_t end = 0;
    if (!addOffset(m_position, count, end))
        return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);

    if (count >= kFileBufferSize) {
        if (!flushWrites())
            return 0;
        dropReadBuffer();
        const int64_t done = pwriteAll(in, count, m_position);
        m_position += done;
        return done;
    }

    // A write joins the buffer when it starts inside the valid bytes (or right
    // after them) and fits; the valid bytes then stay contiguous.
    const bool joins = m_position >= m_bufferStart && m_position <= m_bufferStart + m_bufferLength &&
                       end <= m_bufferStart + kFileBufferSize;
    if (!joins) {
        if (!flushWrites())
            return 0;
        m_bufferStart = m_position;
        m_bufferLength = 0;
    }
    std::memcpy(m_buffer.data() + (m_position - m_bufferStart), in, static_cast<size_t>(count));
    m_bufferLength = std::max(m_bufferLength, end - m_bufferStart);
    if (m_dirtyFrom < 0) {
        m_dirtyFrom = m_position;
        m_dirtyTo = end;
    } else {
        m_dirtyFrom = std::min(m_dirtyFrom, m_position);
        m_dirtyTo = std::max(m_dirtyTo, end);
    }
    m_position = end;
    return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int64_t target = seekTarget(m_position, offset, origin, [this] { return GetSize(); });
    if (target < 0)
        return -1;
    // Moving only changes the logical position; the buffer is reconciled at
    // the next read or write, so seeks cost no system call.
    m_position = target;
    return m_position;
}

void TFileStream::FlushBuffer()
{
    if (!flushWrites())
        throw EStreamError("Cannot write to \"" + m_fileName + "\". " + platform::ReasonText(m_writeError),
                           m_writeError);
}
