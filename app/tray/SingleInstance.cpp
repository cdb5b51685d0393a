// SingleInstance: a QLocalServer in the abstract namespace, named after the user and the settings file.
#include "app/tray/SingleInstance.h"

#include "app/store/SettingsStore.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>

namespace {

constexpr int kConnectTimeoutMs = 1000;
// A name found taken whose holder does not answer has usually just ended.
constexpr int kListenAttempts = 3;

// The file's path with every link and "..", also of folders that do not exist yet
// (the settings file and its folder are made on the first start): the deepest part
// that exists is resolved and the rest appended.
QString canonicalPath(const QString& file)
{
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(file));
    QString rest;
    for (;;) {
        const QFileInfo info(existing);
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical + rest;
        const QString parent = info.path();
        if (parent == existing)
            return existing + rest;
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = parent;
    }
}

// "/vardale/1000/<hash>": a name starting with a slash is taken as it is by Qt,
// not put under the temporary folder, so TMPDIR changes nothing either.
QString serverNameFor(const QString& name, uint32_t user, const QString& settingsFile)
{
    const QString file =
        canonicalPath(settingsFile.isEmpty() ? QString::fromStdString(SettingsLocation()) : settingsFile);
    const QByteArray hash = QCryptographicHash::hash((name + QChar(0) + file).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("/%1/%2/%3")
        .arg(name.left(40), QString::number(user), QString::fromLatin1(hash.toHex().left(32)));
}

void connectTo(QLocalSocket& socket, const QString& serverName)
{
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(serverName);
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& settingsFile, QObject* parent)
    : QObject(parent), m_user(platform::CurrentUserId())
{
    m_serverName = serverNameFor(name, m_user, settingsFile);
    m_server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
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
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        if (m_server.listen(m_serverName))
            return Result::First;
        if (m_server.serverError() != QAbstractSocket::AddressInUseError) {
            m_problem =
                QStringLiteral("cannot listen on the local socket @%1: %2").arg(m_serverName, m_server.errorString());
            return Result::Unavailable;
        }
        switch (knock()) {
        case Knock::Answered:
            return Result::Running;
        case Knock::Stranger:
            m_problem = QStringLiteral("the local socket @%1 is held by another user's process").arg(m_serverName);
            return Result::Unavailable;
        case Knock::Nobody:
            break;
        }
    }
    m_problem = QStringLiteral("the local socket @%1 is taken, but nobody answers on it").arg(m_serverName);
    return Result::Unavailable;
}

SingleInstance::Knock SingleInstance::connectToInstance(QLocalSocket& socket,
                                                        std::optional<platform::SocketPeer>& peer) const
{
    connectTo(socket, m_serverName);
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
