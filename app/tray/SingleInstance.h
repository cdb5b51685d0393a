// SingleInstance: the guard that lets one instance of the program run per user.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// A lock file "<name>.lock" and a local socket "<name>.socket" in one folder (the
// user's runtime folder by default). The first instance holds the lock and listens
// on the socket; a later one finds the lock taken, knocks on the socket and ends.
// The socket also carries a request to close, from "vardale --quit".
// A lock left by an instance that was killed is recognised as stale and taken over,
// and a socket file it left behind is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: normally the executable's base name; folder empty: the runtime folder.
    explicit SingleInstance(const QString& name, const QString& folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Result {
        First,        // the lock is ours; listening for later starts
        Running,      // another instance holds the lock; it has been knocked on
        Unavailable,  // the lock file cannot be made (folder missing or not writable)
    };

    // Takes the lock, once.
    Result tryLock();

    // Asks the instance that listens on the socket to close, without taking the
    // lock, and waits a few seconds for its answer. True when an instance took the
    // request; false when none listens.
    bool requestQuit();

    QString lockPath() const { return m_lockPath; }
    QString socketPath() const { return m_socketPath; }

    // The executable's base name, e.g. "vardale".
    static QString executableBaseName();

signals:
    // Another instance started and ended; nothing visible follows.
    void knocked();
    // "vardale --quit" asks this instance to close, as the menu's "Close Vardale" does.
    void quitRequested();

private:
    void knock();
    void onConnection();

    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
