/*
 * Talks to the bus daemon: opens the one connection that outgoing calls share, and asks for, gives
 * up and looks up bus names. Requests and releases run on the connection passed in, because the
 * daemon ties a name to the connection that asked for it; owner lookups go over the shared one.
 * Every call to the daemon blocks for at most kCallTimeoutMs, and an error or a missing answer
 * becomes Failed or an empty string.
 */
#include "platform/WindowBusLink.h"

#include "platform/WindowBus.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>

namespace WindowBusLink {

namespace {

constexpr const char* kClientConnection = "otide.windowbus.client";
constexpr uint kDoNotQueue = 0x4;   // DBUS_NAME_FLAG_DO_NOT_QUEUE

QDBusMessage DaemonCall(const QString& method, const QVariantList& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    msg.setArguments(args);
    msg.setAutoStartService(false);
    return msg;
}

}  // namespace

std::optional<QDBusConnection> Client() {
    // Held over connect, check and disconnect together: another thread must not drop the
    // connection by name between this thread's connect and its check.
    static QMutex lock;
    QMutexLocker locker(&lock);
    // For a name already connected this returns the existing connection, so later calls open
    // nothing.
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                         QString::fromLatin1(kClientConnection));
    if (conn.isConnected())
        return conn;
    // Forget the failed attempt, so a bus that appears later is still reached.
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kClientConnection));
    return std::nullopt;
}

NameReply RequestName(const QDBusConnection& conn, const QString& name) {
    if (!conn.isConnected())
        return NameReply::Failed;
    // The daemon expects the flags as an unsigned 32-bit value, hence the uint constant in the
    // variant. With do-not-queue, a name held by another connection gives 3, Exists.
    const QDBusMessage reply = conn.call(DaemonCall(QStringLiteral("RequestName"),
                                                    {name, QVariant::fromValue(kDoNotQueue)}),
                                         QDBus::Block, WindowBus::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return NameReply::Failed;
    switch (reply.arguments().constFirst().toUInt()) {
    case 1: return NameReply::PrimaryOwner;
    case 2: return NameReply::InQueue;
    case 3: return NameReply::Exists;
    case 4: return NameReply::AlreadyOwner;
    default: return NameReply::Failed;
    }
}

void ReleaseName(const QDBusConnection& conn, const QString& name) {
    if (!conn.isConnected())
        return;
    // The answer is not looked at, but waiting for it means the daemon has normally dealt with the
    // release before the caller goes on.
    conn.call(DaemonCall(QStringLiteral("ReleaseName"), {name}), QDBus::Block,
              WindowBus::kCallTimeoutMs);
}

QString NameOwner(const QString& name) {
    const auto conn = Client();
    if (!conn)
        return {};
    // The daemon answers with an error when nobody owns the name, so that case ends in the empty
    // result below.
    const QDBusMessage reply = conn->call(DaemonCall(QStringLiteral("GetNameOwner"), {name}),
                                          QDBus::Block, WindowBus::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

QString Sha1Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

}  // namespace WindowBusLink
