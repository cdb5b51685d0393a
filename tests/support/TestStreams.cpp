// Fault-injecting streams for tests: byte budgets over a memory stream, failing seeks.
#include "tests/support/TestStreams.h"

#include <algorithm>

namespace testsupport {

// Makes stream calls fail at a chosen point. FailingStream counts bytes read and written
// separately, asks allowance() how much of a request the budget still covers, passes that part to
// its memory stream and reports a failure through fail(). SeekFailingStream counts calls to Seek
// instead. In both, the failure mode picks between a short result and an EStreamError.
FailingStream::FailingStream(int64_t writeBudget, int64_t readBudget, FailureMode mode)
    : m_writeBudget(writeBudget), m_readBudget(readBudget), m_mode(mode)
{}

FailingStream::FailingStream(const std::vector<uint8_t>& content, int64_t writeBudget, int64_t readBudget,
                             FailureMode mode)
    : FailingStream(writeBudget, readBudget, mode)
{
    // Filling m_inner directly leaves m_written at 0, so the content costs nothing of the write
    // budget.
    m_inner.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    m_inner.Seek(0, soBeginning);
}

int64_t FailingStream::allowance(int64_t budget, int64_t used, int64_t count) const
{
    if (budget < 0)
        return count;
    // With a budget of 10 and 8 used, a request for 5 gets 2. The lower bound of 0 covers a budget
    // lowered below what is already used.
    return std::clamp<int64_t>(budget - used, 0, count);
}

int64_t FailingStream::fail(int64_t moved, const char* what)
{
    m_failed = true;
    if (m_mode == FailureMode::Throw)
        throw EStreamError(what);
    return moved;
}

int64_t FailingStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const int64_t allowed = allowance(m_readBudget, m_read, count);
    const int64_t moved = allowed > 0 ? m_inner.Read(buffer, allowed) : 0;
    m_read += moved;
    // The end of the data is no failure; running out of budget is.
    if (allowed < count && moved == allowed)
        return fail(moved, "Injected read failure");
    return moved;
}

int64_t FailingStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const int64_t allowed = allowance(m_writeBudget, m_written, count);
    const int64_t moved = allowed > 0 ? m_inner.Write(buffer, allowed) : 0;
    m_written += moved;
    // Unlike in Read, any shortfall counts here, also one from the memory stream itself.
    if (moved < count)
        return fail(moved, "Injected write failure");
    return moved;
}

int64_t FailingStream::Seek(int64_t offset, TSeekOrigin origin)
{
    return m_inner.Seek(offset, origin);
}

int64_t FailingStream::GetSize()
{
    return m_inner.GetSize();
}

void FailingStream::SetSize(int64_t size)
{
    m_inner.SetSize(size);
}

std::vector<uint8_t> FailingStream::Bytes()
{
    const uint8_t* data = m_inner.Memory();
    return std::vector<uint8_t>(data, data + m_inner.GetSize());
}

SeekFailingStream::SeekFailingStream(int64_t seeksAllowed, FailureMode mode)
    : m_seeksAllowed(seeksAllowed), m_mode(mode)
{}

int64_t SeekFailingStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Refused calls raise the count too, so SeekCount() gives attempts.
    if (m_seeks++ < m_seeksAllowed)
        return TMemoryStream::Seek(offset, origin);
    if (m_mode == FailureMode::Throw)
        throw EStreamError("Injected seek failure");
    return -1;
}

}  // namespace testsupport
