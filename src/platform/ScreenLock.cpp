#include "platform/ScreenLock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
// Where the implementations put it: the freedesktop path, and the short one some desktops use.
const char* const kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
}  // namespace

ScreenLock& ScreenLock::Instance() {
    static ScreenLock* lock = new ScreenLock();
    return *lock;
}

ScreenLock::ScreenLock() : QObject(QCoreApplication::instance()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Given the service's name, the bus connection passes on only what its owner sends.
    for (const char* path : kPaths)
        bus.connect(kService, QString::fromLatin1(path), kInterface, QStringLiteral("ActiveChanged"), this,
                    SLOT(OnActiveChanged(bool)));
    // Locked already at start: asked once, without waiting for the answer.
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, QString::fromLatin1(kPaths[0]), kInterface,
                                                      QStringLiteral("GetActive"));
    ask.setAutoStartService(false);   // asked of one that runs, never a reason to start one
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<bool> reply = *w;
        if (reply.isValid() && !m_heard && reply.value() != m_locked) {
            m_locked = reply.value();
            emit LockedChanged(m_locked);
        }
        w->deleteLater();
    });
}

void ScreenLock::OnActiveChanged(bool active) {
    m_heard = true;
    if (active == m_locked)
        return;
    m_locked = active;
    emit LockedChanged(active);
}
