// InstanceName on Linux: a socket in the abstract namespace, named after the user and the settings file's real path.
#include "app/tray/InstanceName.h"

#include "app/store/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace instance {

namespace {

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

}  // namespace

// "/vardale/1000/<hash>": a name starting with a slash is taken as it is by Qt,
// not put under the temporary folder, so TMPDIR changes nothing either.
QString ServerName(const QString& name, uint32_t user, const QString& settingsFile)
{
    const QString file =
        canonicalPath(settingsFile.isEmpty() ? QString::fromStdString(SettingsLocation()) : settingsFile);
    const QByteArray hash = QCryptographicHash::hash((name + QChar(0) + file).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("/%1/%2/%3")
        .arg(name.left(40), QString::number(user), QString::fromLatin1(hash.toHex().left(32)));
}

QString Describe(const QString& serverName)
{
    return QStringLiteral("the local socket @") + serverName;
}

void PrepareServer(QLocalServer& server)
{
    server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
}

void PrepareSocket(QLocalSocket& socket)
{
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
}

// The kernel refuses a second listener on an abstract name: the listen is the lock.
Lock TakeLock(const QString&, std::shared_ptr<void>&, QString&)
{
    return Lock::Ours;
}

}  // namespace instance
