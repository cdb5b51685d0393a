// SingleInstance: the guard that lets one instance of the program run per user and settings file.
#pragma once

#include "platform/Process.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QLocalSocket;

// A local socket in Linux's abstract namespace, named after the program, the user
// and the settings file, whatever the environment's runtime or temporary folder.
// The first instance listens on it; a later one finds the name taken, knocks and
// ends. The socket also carries a request to close, from "vardale --quit". The
// kernel frees the name when its holder ends in any way, so an instance that was
// killed leaves nothing in the way of the next start. An abstract name has no file
// permissions: every connection's user is checked, and another user's is ignored.
// On Windows the socket is a named pipe that only the user may open, and the name
// is held by a mutex of the same name, which the system frees in the same way
// (InstanceName.h).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: normally the executable's base name; settingsFile empty: the settings
    // store's file. Two guards share their socket when both are of one user, the
    // same name and the same settings file (however its path is spelt).
    explicit SingleInstance(const QString& name, const QString& settingsFile = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Result {
        First,        // the name is ours; listening for later starts
        Running,      // another instance of this user holds the name; it has been knocked on
        Unavailable,  // cannot listen (problem() says why); nothing keeps a later start out
    };

    // Takes the name, once.
    Result tryLock();
    // Why tryLock gave Unavailable, in words for the log.
    QString problem() const { return m_problem; }

    enum class QuitResult {
        Ended,         // an instance took the request and its process has ended
        NotRunning,    // no instance of this user listens
        StillRunning,  // the request is made, but the instance still runs after the wait
    };

    // Asks the instance that listens to close, without taking the name, and waits
    // up to waitMs for its process to end. Blocks the calling thread meanwhile.
    QuitResult requestQuit(int waitMs);

    // The socket's name in the abstract namespace (without its leading zero byte).
    QString serverName() const { return m_serverName; }

    // The only user whose connections are taken; the current user unless changed.
    void acceptOnlyUser(uint32_t userId) { m_user = userId; }

    // The executable's base name, e.g. "vardale".
    static QString executableBaseName();

signals:
    // Another instance started and ended; nothing visible follows.
    void knocked();
    // "vardale --quit" asks this instance to close, as the menu's "Close Vardale" does.
    void quitRequested();

private:
    enum class Knock { Answered, Nobody, Stranger };
    Knock knock();
    // Connects socket to the instance's name: Answered when this user's process
    // holds it (its credentials in peer), else who did not.
    Knock connectToInstance(QLocalSocket& socket, std::optional<platform::SocketPeer>& peer) const;
    void onConnection();

    QString m_serverName;
    QString m_problem;
    uint32_t m_user;
    // The system's lock of the name where listening is none (Windows: a mutex).
    std::shared_ptr<void> m_systemLock;
    QLocalServer m_server;
};
