// StopSignals: the platform's stop-signal pipe watched by a socket notifier of the event loop.
#include "app/tray/StopSignals.h"

#include <QSocketNotifier>

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (m_pipe.ReadEnd() < 0)
        return;
    m_notifier = new QSocketNotifier(m_pipe.ReadEnd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
}

StopSignals::~StopSignals()
{
    // The notifier goes before the pipe's descriptors are closed.
    delete m_notifier;
}

void StopSignals::onReadable()
{
    m_pipe.Drain();
    emit received();
}
