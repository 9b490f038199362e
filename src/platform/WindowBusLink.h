#pragma once
// Private helpers of the window bus and the named mutexes: the process's own connection for
// outgoing calls and name queries, and the bus daemon's name requests.

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace WindowBusLink {

// Replies of org.freedesktop.DBus.RequestName.
enum class NameReply { PrimaryOwner = 1, InQueue = 2, Exists = 3, AlreadyOwner = 4, Failed = 0 };

// The process's outgoing connection, opened on first use; nullopt when no session bus.
// One connection for every outgoing call, so calls from this process stay in the order sent.
std::optional<QDBusConnection> Client();

// Requested with do-not-queue and without allowing or asking for replacement.
NameReply RequestName(const QDBusConnection& conn, const QString& name);
void ReleaseName(const QDBusConnection& conn, const QString& name);
// Unique name of the owner, empty when none (or no bus).
QString NameOwner(const QString& name);

QString Sha1Hex(const QString& text);   // lower-case hex of SHA-1 of the UTF-8 text

}  // namespace WindowBusLink
