// Fault-injecting streams for tests: one that fails after a byte budget, one whose Seek fails.
#pragma once

#include "platform/Stream.h"

#include <cstdint>
#include <vector>

namespace testsupport {

// How an injected failure shows: a short count (Read/Write move fewer bytes
// than asked, Seek returns -1) or an EStreamError.
enum class FailureMode { ShortCount, Throw };

// A TMemoryStream behind a budget of bytes: reads and writes move bytes until
// their budget is spent, the call that crosses it moves only the rest of the
// budget and then fails, and every later call fails at once. A budget of -1 is
// unlimited. Seeks, sizes and SetSize pass through unchanged.
class FailingStream : public TStream {
public:
    explicit FailingStream(int64_t writeBudget = -1, int64_t readBudget = -1,
                           FailureMode mode = FailureMode::ShortCount);
    // A stream holding bytes (position 0) before any budget applies.
    FailingStream(const std::vector<uint8_t>& content, int64_t writeBudget, int64_t readBudget,
                  FailureMode mode = FailureMode::ShortCount);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;

    // The wrapped stream, for filling it before a test and inspecting it after.
    TMemoryStream& Inner() { return m_inner; }
    // Its bytes, [0, size).
    std::vector<uint8_t> Bytes();

    void SetWriteBudget(int64_t budget) { m_writeBudget = budget; }
    void SetReadBudget(int64_t budget) { m_readBudget = budget; }
    void SetMode(FailureMode mode) { m_mode = mode; }

    int64_t BytesWritten() const { return m_written; }
    int64_t BytesRead() const { return m_read; }
    // Whether a failure has been injected so far.
    bool Failed() const { return m_failed; }

private:
    int64_t allowance(int64_t budget, int64_t used, int64_t count) const;
    int64_t fail(int64_t moved, const char* what);

    TMemoryStream m_inner;
    int64_t m_writeBudget;
    int64_t m_readBudget;
    FailureMode m_mode;
    int64_t m_written = 0;
    int64_t m_read = 0;
    bool m_failed = false;
};

// A TMemoryStream whose seeks fail once a number of them have succeeded
// (0: every seek fails). GetPosition and SetPosition are seeks too.
class SeekFailingStream : public TMemoryStream {
public:
    explicit SeekFailingStream(int64_t seeksAllowed = 0, FailureMode mode = FailureMode::ShortCount);

    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int64_t SeekCount() const { return m_seeks; }

private:
    int64_t m_seeksAllowed;
    FailureMode m_mode;
    int64_t m_seeks = 0;
};

}  // namespace testsupport
