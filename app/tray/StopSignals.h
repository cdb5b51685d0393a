// StopSignals: SIGTERM, SIGINT and SIGHUP delivered as a Qt signal on the user-interface thread.
#pragma once

#include "platform/StopSignalPipe.h"

#include <QObject>

class QSocketNotifier;

// While an object of this class lives, the three signals that ask a process to end
// no longer end it at once: each is passed, through a socket pair, to the event loop
// and emitted there as received(), so the program can close as from its menu.
// One object at a time; the former handlers come back when it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void received();

private:
    void onReadable();

    platform::StopSignalPipe m_pipe;
    QSocketNotifier* m_notifier = nullptr;
};
