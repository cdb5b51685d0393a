// PollTimer: deadline-based repeating timer built from single-shot QTimer slices.
#include "app/tray/PollTimer.h"

#include "platform/Clock.h"

#include <algorithm>

PollTimer::PollTimer(QObject* parent, Clock clock, int64_t sliceMs)
    : QObject(parent), m_clock(std::move(clock)), m_sliceMs(std::clamp<int64_t>(sliceMs, 1, INT32_MAX))
{
    m_slice.setSingleShot(true);
    // A coarse timer may fire 5% early or, beyond 20 s, round to whole seconds; the
    // deadline check re-arms early slices, and a precise slice keeps short periods exact.
    m_slice.setTimerType(Qt::PreciseTimer);
    connect(&m_slice, &QTimer::timeout, this, &PollTimer::onSlice);
}

int64_t PollTimer::now() const
{
    if (m_clock)
        return m_clock();
    return platform::MonotonicMs();
}

void PollTimer::setInterval(uint32_t ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_active) {
        m_deadline = now() + m_interval;
        arm();
    }
}

void PollTimer::start()
{
    if (m_active)
        return;
    m_active = true;
    m_deadline = now() + m_interval;
    arm();
}

void PollTimer::stop()
{
    m_active = false;
    m_slice.stop();
}

void PollTimer::setEnabled(bool enabled)
{
    if (enabled)
        start();
    else
        stop();
}

int64_t PollTimer::remainingMs() const
{
    if (!m_active || m_interval == 0)
        return -1;
    return std::max<int64_t>(0, m_deadline - now());
}

void PollTimer::arm()
{
    if (!m_active || m_interval == 0) {
        m_slice.stop();
        return;
    }
    const int64_t wait = std::clamp<int64_t>(m_deadline - now(), 0, m_sliceMs);
    m_slice.start(static_cast<int>(wait));
}

void PollTimer::onSlice()
{
    if (!m_active || m_interval == 0)
        return;
    const int64_t t = now();
    if (t < m_deadline) {
        arm();
        return;
    }
    // Re-armed before the handler runs, so that a handler that stops the timer or
    // sets a new period has the last word.
    m_deadline = t + m_interval;
    arm();
    emit timeout();
}
