// SingleInstance: a QLocalServer named after the user and the settings store, with the system's lock where it needs one (InstanceName).
#include "app/tray/SingleInstance.h"

#include "app/tray/InstanceName.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>

namespace {

constexpr int kConnectTimeoutMs = 1000;
// A name found taken whose holder does not answer has usually just ended.
constexpr int kListenAttempts = 3;

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& settingsFile, QObject* parent)
    : QObject(parent), m_user(platform::CurrentUserId())
{
    m_serverName = instance::ServerName(name, m_user, settingsFile);
    instance::PrepareServer(m_server);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::executableBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

SingleInstance::Result SingleInstance::tryLock()
{
    switch (instance::TakeLock(m_serverName, m_systemLock, m_problem)) {
    case instance::Lock::Failed:
        return Result::Unavailable;
    case instance::Lock::Held:
        // The running instance may be busy with a job and answer later: the lock
        // alone says that it runs.
        if (knock() == Knock::Stranger) {
            m_problem = QStringLiteral("%1 is held by another user's process").arg(instance::Describe(m_serverName));
            return Result::Unavailable;
        }
        return Result::Running;
    case instance::Lock::Ours:
        break;
    }
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        if (m_server.listen(m_serverName))
            return Result::First;
        if (m_server.serverError() != QAbstractSocket::AddressInUseError) {
            m_problem =
                QStringLiteral("cannot listen on %1: %2").arg(instance::Describe(m_serverName), m_server.errorString());
            return Result::Unavailable;
        }
        switch (knock()) {
        case Knock::Answered:
            return Result::Running;
        case Knock::Stranger:
            m_problem = QStringLiteral("%1 is held by another user's process").arg(instance::Describe(m_serverName));
            return Result::Unavailable;
        case Knock::Nobody:
            break;
        }
    }
    m_problem = QStringLiteral("%1 is taken, but nobody answers on it").arg(instance::Describe(m_serverName));
    return Result::Unavailable;
}

SingleInstance::Knock SingleInstance::connectToInstance(QLocalSocket& socket,
                                                        std::optional<platform::SocketPeer>& peer) const
{
    instance::PrepareSocket(socket);
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Knock::Nobody;
    // Whoever else holds the name is no instance of ours and gets no request.
    peer = platform::PeerOfSocket(static_cast<int>(socket.socketDescriptor()));
    return peer && peer->userId == m_user ? Knock::Answered : Knock::Stranger;
}

SingleInstance::Knock SingleInstance::knock()
{
    QLocalSocket socket;
    std::optional<platform::SocketPeer> peer;
    if (const Knock who = connectToInstance(socket, peer); who != Knock::Answered)
        return who;
    socket.write("activate\n");
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return Knock::Answered;
}

SingleInstance::QuitResult SingleInstance::requestQuit(int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    std::optional<platform::SocketPeer> peer;
    if (connectToInstance(socket, peer) != Knock::Answered)
        return QuitResult::NotRunning;
    socket.write("quit\n");
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // The instance reads the request when its event loop is free (a job holds it
    // until the job ends); a stopped one reads it once it continues. Either way the
    // wait is for its process, which ends after the close has cleaned up.
    const int left = static_cast<int>(std::max<qint64>(0, waitMs - clock.elapsed()));
    if (peer->processId > 0)
        return platform::WaitForProcessEnd(peer->processId, left) ? QuitResult::Ended : QuitResult::StillRunning;
    // The process is out of sight (another process id namespace): its end shows
    // as its side of the connection closing.
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(left)
               ? QuitResult::Ended
               : QuitResult::StillRunning;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // The abstract namespace has no permissions: anyone may connect.
        const auto peer = platform::PeerOfSocket(static_cast<int>(socket->socketDescriptor()));
        if (!peer || peer->userId != m_user) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // One command per line: "activate" from a second start, "quit" from --quit.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray command = socket->readLine().trimmed();
                if (command == "activate") {
                    emit knocked();
                } else if (command == "quit") {
                    socket->write("closing\n");
                    socket->flush();
                    emit quitRequested();
                }
            }
        });
    }
}
