// InstanceName on Windows: a mutex in the global namespace and a pipe of the user's own, named after the user and the settings key.
#include "app/tray/InstanceName.h"

#include "app/store/StoreAccess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

namespace instance {

// "vardale-<user>-<hash>": the pipe \\.\pipe\vardale-... and the mutex
// Global\vardale-..., so that one instance runs per user in all of its sessions.
// Registry keys and file names are compared without regard to case here.
QString ServerName(const QString& name, uint32_t user, const QString& settingsFile)
{
    const QString store = settingsFile.isEmpty() ? QString::fromStdString(StoreLocation())
                                                 : QDir::cleanPath(QDir::current().absoluteFilePath(settingsFile));
    const QByteArray hash =
        QCryptographicHash::hash((name + QChar(0) + store.toLower()).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("%1-%2-%3")
        .arg(name.left(40), QString::number(user), QString::fromLatin1(hash.toHex().left(32)));
}

QString Describe(const QString& serverName)
{
    return QStringLiteral("the pipe \\\\.\\pipe\\") + serverName;
}

void PrepareServer(QLocalServer& server)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
}

void PrepareSocket(QLocalSocket&)
{}

Lock TakeLock(const QString& serverName, std::shared_ptr<void>& lock, QString& problem)
{
    const std::wstring mutexName = L"Global\\" + serverName.toStdWString();
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        problem = error == ERROR_ACCESS_DENIED ? QStringLiteral("the mutex %1 is held by another user's process")
                                                     .arg(QString::fromStdWString(mutexName))
                                               : QStringLiteral("cannot make the mutex %1 (error %2)")
                                                     .arg(QString::fromStdWString(mutexName), QString::number(error));
        return Lock::Failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return Lock::Held;
    }
    // The mutex lives while a handle to it is open: until the guard ends, or the
    // process in whatever way.
    lock = std::shared_ptr<void>(mutex, [](void* handle) { ::CloseHandle(static_cast<HANDLE>(handle)); });
    return Lock::Ours;
}

}  // namespace instance
