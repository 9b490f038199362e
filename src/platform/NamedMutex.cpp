#include "platform/NamedMutex.h"

#include "platform/WindowBusLink.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

using WindowBusLink::NameReply;

namespace {

// Names this process holds. All are owned by the one outgoing connection, so a second object
// asking for a held name must be told here: the bus would answer "already owner".
QMutex g_heldLock;
QSet<QString> g_held;

}  // namespace

struct NamedMutex::Impl {
    QString busName;   // non-empty while this object holds the name
};

NamedMutex::NamedMutex() : d(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() { Release(); }

QString NamedMutex::BusName(const QString& name) {
    return QStringLiteral("org.otide.Mutex.m") + WindowBusLink::Sha1Hex(name);
}

NamedMutex::Result NamedMutex::Create(const QString& name) {
    Release();
    const QString busName = BusName(name);
    QMutexLocker locker(&g_heldLock);
    if (g_held.contains(busName))
        return Result::AlreadyExists;
    const auto conn = WindowBusLink::Client();
    if (!conn)
        return Result::Failed;
    switch (WindowBusLink::RequestName(*conn, busName)) {
    case NameReply::PrimaryOwner:
        g_held.insert(busName);
        d->busName = busName;
        return Result::Created;
    case NameReply::Exists:
    case NameReply::AlreadyOwner:
    case NameReply::InQueue:   // not asked for; counts as someone else's
        return Result::AlreadyExists;
    case NameReply::Failed:
        break;
    }
    return Result::Failed;
}

void NamedMutex::Release() {
    if (d->busName.isEmpty())
        return;
    QMutexLocker locker(&g_heldLock);
    g_held.remove(d->busName);
    if (const auto conn = WindowBusLink::Client())
        WindowBusLink::ReleaseName(*conn, d->busName);
    d->busName.clear();
}

bool NamedMutex::Held() const { return !d->busName.isEmpty(); }
