// PollTimer: a repeating timer whose period is an unsigned 32-bit count of milliseconds.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

// A repeating timer for periods from 1 ms to 4,294,967,295 ms (the poll interval
// goes up to four weeks, 2,419,200,000 ms). QTimer holds at most INT_MAX ms, so the
// wait runs as single-shot slices of at most a day, re-armed until a 64-bit
// deadline is reached.
//
// Semantics: setting the period it already has changes nothing, a running timer
// goes on counting undisturbed; a new period makes a running timer count afresh
// from that moment. start() on a stopped timer counts from that moment; on a
// running one it changes nothing. After a tick the next one is one period after
// it, unless the handler stops the timer or changes its period. A period of 0
// keeps the timer enabled but it never ticks.
class PollTimer : public QObject {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; tests give their own.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kDefaultSliceMs = 24LL * 60 * 60 * 1000;

    // clock empty: platform::MonotonicMs. sliceMs: the longest single wait handed to QTimer.
    explicit PollTimer(QObject* parent = nullptr, Clock clock = {}, int64_t sliceMs = kDefaultSliceMs);

    void setInterval(uint32_t ms);
    uint32_t interval() const { return m_interval; }

    void start();
    void stop();
    // Enabled (start) or disabled (stop), as a flag.
    void setEnabled(bool enabled);
    bool isActive() const { return m_active; }

    // Clock time of the next tick; meaningful while active with a period above 0.
    int64_t deadline() const { return m_deadline; }
    // Milliseconds to the next tick (0 when it is due), -1 when no tick will come.
    int64_t remainingMs() const;

signals:
    void timeout();

private:
    void onSlice();
    void arm();
    int64_t now() const;

    QTimer m_slice;
    Clock m_clock;
    int64_t m_sliceMs;
    uint32_t m_interval = 0;
    bool m_active = false;
    int64_t m_deadline = 0;
};
