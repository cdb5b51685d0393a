// StopSignals: the system's requests to end the program delivered as a Qt signal on the user-interface thread.
#pragma once

#include <QObject>

#include <memory>

// While an object of this class lives, the requests that ask a process to end no
// longer end it at once: each is emitted on the event loop as received(), so the
// program can close as from its menu. On Linux these are SIGTERM, SIGINT and SIGHUP,
// passed through a socket pair to the event loop (StopSignals.cpp); on Windows the
// end of the session (logging off, shutting down) told to a hidden window of the
// program, and Ctrl+C, Ctrl+Break or the closing of its console when it has one
// (win/StopSignals.cpp). One object at a time; the former handling comes back when
// it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void received();

private:
    struct Source;
    std::unique_ptr<Source> m_source;
};
