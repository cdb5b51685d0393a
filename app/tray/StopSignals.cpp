// StopSignals: the platform's stop-signal pipe watched by a socket notifier of the event loop.
#include "app/tray/StopSignals.h"

#include "platform/StopSignalPipe.h"

#include <QSocketNotifier>

struct StopSignals::Source {
    platform::StopSignalPipe pipe;
    // Goes before the pipe's descriptors are closed.
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), m_source(std::make_unique<Source>())
{
    platform::StopSignalPipe& pipe = m_source->pipe;
    if (pipe.ReadEnd() < 0)
        return;
    m_source->notifier = std::make_unique<QSocketNotifier>(pipe.ReadEnd(), QSocketNotifier::Read);
    connect(m_source->notifier.get(), &QSocketNotifier::activated, this, [this] {
        m_source->pipe.Drain();
        emit received();
    });
}

StopSignals::~StopSignals() = default;
