// SingleInstance: QLockFile in the runtime folder plus a QLocalServer the second start reaches.
#include "app/tray/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kQuitAnswerTimeoutMs = 5000;

QString guardFolder(const QString& folder)
{
    if (!folder.isEmpty())
        return folder;
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime;
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& folder, QObject* parent) : QObject(parent)
{
    const QDir dir(guardFolder(folder));
    m_lockPath = dir.filePath(name + QStringLiteral(".lock"));
    m_socketPath = dir.filePath(name + QStringLiteral(".socket"));
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    m_lock->unlock();
}

QString SingleInstance::executableBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

SingleInstance::Result SingleInstance::tryLock()
{
    // tryLock(0) treats a lock whose holder no longer runs as stale and takes it at once.
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError)
            return Result::Unavailable;
        knock();
        return Result::Running;
    }
    // A killed instance leaves its socket file, which makes listen() fail.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_socketPath);
    // Listening is only how a later start is noticed; the lock alone keeps it out.
    return Result::First;
}

void SingleInstance::knock()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return;
    socket.write("activate\n");
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
}

bool SingleInstance::requestQuit()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write("quit\n");
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return false;
    // The answer comes from the instance's event loop, which a job holds until it
    // ends; the request waits in the socket meanwhile, so a late answer is no refusal.
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kQuitAnswerTimeoutMs))
        answer += socket.readAll();
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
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
