// InstanceName: what the single-instance guard does differently on each system: its name, its lock, its sockets.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace instance {

// The local server's name for a program name, a user and a settings store (the
// store's own location when settingsFile is empty). Two guards share it when they
// are of one user, the same name and the same store, however its place is spelt.
QString ServerName(const QString& name, uint32_t user, const QString& settingsFile);

// The server's name as the log tells it ("the local socket @...", "the pipe \\.\pipe\...").
QString Describe(const QString& serverName);

// Linux: an abstract socket, which the kernel frees when its holder ends. Windows:
// a named pipe that only this user may open.
void PrepareServer(QLocalServer& server);
void PrepareSocket(QLocalSocket& socket);

enum class Lock {
    Ours,    // the name is free for this guard
    Held,    // another process holds the name's lock
    Failed,  // the lock cannot be had (problem says why)
};

// Takes the system's named lock of serverName where listening on the name is no lock
// by itself (Windows, where two servers may listen on one pipe name: a mutex, kept in
// lock until the guard ends and freed by the system when the process ends in any
// way). Linux: Ours at once; the listen decides.
Lock TakeLock(const QString& serverName, std::shared_ptr<void>& lock, QString& problem);

}  // namespace instance
