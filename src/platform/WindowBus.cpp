/*
 * Gives windows numeric handles and titles that other processes can find and call over the session
 * bus. Publish opens a connection for the window, exports its object, claims a random handle name
 * and then tries for a name derived from the title. FindWindow goes from title to handle, and
 * SendMessage, PostMessage and CopyData take that handle. Each first looks in g_registry, reaching
 * a window of this process through its thread's event loop or directly, and uses the bus only for
 * others. Close gives everything back and may run more than once.
 */
#include "platform/WindowBus.h"

#include "platform/Log.h"
#include "platform/WindowBusDetail.h"
#include "platform/WindowBusLink.h"
#include "platform/WindowBusObject.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QPointer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

using WindowBusLink::NameReply;
using namespace WindowBusDetail;

namespace {

// Both prefixes end in a letter because an element of a bus name may not begin with a digit, which
// the hex text after it can.
constexpr const char* kHandlePrefix = "org.otide.Window.h";
constexpr const char* kTitlePrefix = "org.otide.Title.t";
constexpr int kHandleAttempts = 16;

// Windows published by this process. Calls to them never go over the bus: the caller would
// block the very thread that has to answer.
QMutex g_registryLock;
// Holds a window from a successful Publish until its destructor or WithdrawAll; read and changed
// only under g_registryLock.
QHash<WindowHandle, BusWindow*> g_registry;

BusWindow* LocalWindow(WindowHandle h) {
    QMutexLocker locker(&g_registryLock);
    return g_registry.value(h, nullptr);
}

}  // namespace

namespace WindowBusDetail {

QDBusMessage WindowCall(const QString& destination, const QString& method, const QVariantList& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        destination, QString::fromLatin1(WindowBus::kObjectPath),
        QString::fromLatin1(WindowBus::kService), method);
    msg.setArguments(args);
    // A window that has gone must fail the call, not make the bus start a service for it.
    msg.setAutoStartService(false);
    return msg;
}

}  // namespace WindowBusDetail

namespace {

// Empty text stands for a failed call as well as for an empty answer.
QString PeerText(const QString& owner, const char* method) {
    const auto v = CallPeer(WindowCall(owner, QString::fromLatin1(method)));
    return v ? v->toString() : QString();
}

// The handle name owned by the connection `owner`, found among the names on the bus.
WindowHandle HandleOfOwner(const QString& owner) {
    const auto conn = WindowBusLink::Client();
    if (!conn)
        return 0;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const QDBusMessage reply = conn->call(msg, QDBus::Block, WindowBus::kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    const QString prefix = QString::fromLatin1(kHandlePrefix);
    // Each window has a connection of its own, so at most one handle name leads back to this
    // owner. A suffix that is not a valid handle parses to 0 and is passed over.
    for (const QString& name : reply.arguments().constFirst().toStringList()) {
        if (!name.startsWith(prefix))
            continue;
        const WindowHandle h = WindowBus::HandleFromText(name.mid(prefix.size()));
        if (h != 0 && WindowBusLink::NameOwner(name) == owner)
            return h;
    }
    return 0;
}

// Runs f on the window's own thread and waits for its result. On that thread f is called directly,
// as a blocking queued call to oneself would deadlock. Capturing by reference is fine because the
// caller does not return before f has run.
template <typename F>
auto OnWindowThread(BusWindow* w, F f) -> decltype(f()) {
    if (QThread::currentThread() == w->thread())
        return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(w, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace

struct BusWindow::Impl {
    BusWindowHandler* handler = nullptr;
    QString className;
    QString title;
    WindowHandle handle = 0;
    // False while another connection holds the same title's name; the window is then still
    // reachable by its handle.
    bool ownsTitle = false;
    QString connName;
    std::optional<QDBusConnection> conn;
    BusWindowObject* object = nullptr;

    // Failing to get the name is not an error: only ownsTitle records it, and DropTitle then
    // releases nothing.
    void TakeTitle() {
        ownsTitle = false;
        if (!conn)
            return;
        const NameReply r = WindowBusLink::RequestName(*conn, WindowBus::TitleBusName(title));
        ownsTitle = r == NameReply::PrimaryOwner || r == NameReply::AlreadyOwner;
    }
    void DropTitle() {
        if (conn && ownsTitle)
            WindowBusLink::ReleaseName(*conn, WindowBus::TitleBusName(title));
        ownsTitle = false;
    }
    // Used by a failed Publish, by WithdrawAll and by the destructor. Each part is skipped when it
    // was never set up or is already gone, so a second call does nothing. The names are released
    // while the connection is still open, and handle becomes 0 last because its bus name is built
    // from it.
    void Close() {
        if (object) {
            object->Detach();
            if (conn)
                conn->unregisterObject(QString::fromLatin1(WindowBus::kObjectPath));
            object->deleteLater();   // a bus call may still be running on it
            object = nullptr;
        }
        if (conn) {
            DropTitle();
            if (handle != 0)
                WindowBusLink::ReleaseName(*conn, WindowBus::HandleBusName(handle));
            conn.reset();   // the last reference must go before the connection can close
            QDBusConnection::disconnectFromBus(connName);
        }
        handle = 0;
    }
};

// Lets the free functions here reach what Impl holds.
struct BusWindowPeer {
    static BusWindowHandler* Handler(BusWindow* w) { return w->d->handler; }
    static QObject* Object(BusWindow* w) { return w->d->object; }
    static void Withdraw(BusWindow* w) { w->d->Close(); }
};

namespace WindowBusDetail {

// Runs the bus calls already queued for this thread's windows without running the whole event
// loop. The objects are gathered under the lock but served after it is released, since a handler
// may call back into functions that take the same non-recursive mutex. QPointer covers an object
// deleted by a call served before it. Objects of other threads are left out, as posted events can
// be sent only from the receiver's thread.
void DeliverIncomingCalls() {
    QList<QPointer<QObject>> objects;
    {
        QMutexLocker locker(&g_registryLock);
        for (BusWindow* w : std::as_const(g_registry)) {
            QObject* o = BusWindowPeer::Object(w);
            if (o && o->thread() == QThread::currentThread())
                objects.append(o);
        }
    }
    // Qt hands each incoming call to the exported object as a posted meta-call event.
    for (const QPointer<QObject>& o : std::as_const(objects)) {
        if (o)
            QCoreApplication::sendPostedEvents(o, QEvent::MetaCall);
    }
}

}  // namespace WindowBusDetail

namespace WindowBusDetail {

// A window of this process: a posted call to its handler, never a wait.
bool PostToLocal(WindowHandle h, std::function<void(BusWindowHandler*)> f) {
    // False means the handle is not of this process, so the caller has to go over the bus. The
    // window and its handler are checked again at delivery, because the window may be destroyed
    // while the call is queued.
    BusWindow* w = LocalWindow(h);
    if (!w)
        return false;
    QPointer<BusWindow> guard(w);
    QMetaObject::invokeMethod(
        w,
        [guard, f] {
            if (guard && BusWindowPeer::Handler(guard))
                f(BusWindowPeer::Handler(guard));
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace WindowBusDetail

namespace WindowBus {

QString HandleText(WindowHandle h) { return QString::number(h, 16); }

// Returns 0, never a valid handle, for anything but plain hex digits. The check by character
// refuses what toULongLong would accept, such as a sign or "0x": "1F" gives 31, "0x1F" gives 0. A
// value over 64 bits, such as "1" followed by sixteen zeros, clears ok and also gives 0.
WindowHandle HandleFromText(const QString& hex) {
    const QString t = hex.trimmed();
    if (t.isEmpty())
        return 0;
    for (QChar c : t) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return 0;
    }
    bool ok = false;
    const WindowHandle h = t.toULongLong(&ok, 16);
    return ok ? h : 0;
}

QString HandleBusName(WindowHandle h) { return QString::fromLatin1(kHandlePrefix) + HandleText(h); }

// A title may have any length and characters a bus name does not allow; its digest gives 40 hex
// digits for each.
QString TitleBusName(const QString& title) {
    return QString::fromLatin1(kTitlePrefix) + WindowBusLink::Sha1Hex(title).left(40);
}

// An empty className matches any class. Only one window can own a title's name, so a local owner
// of the wrong class ends the search with 0 instead of going on to the bus.
WindowHandle FindWindow(const QString& className, const QString& title) {
    {
        QMutexLocker locker(&g_registryLock);
        for (BusWindow* w : std::as_const(g_registry)) {
            if (w->OwnsTitleName() && w->Title() == title)
                return className.isEmpty() || w->ClassName() == className ? w->Handle() : 0;
        }
    }
    const QString owner = WindowBusLink::NameOwner(TitleBusName(title));
    if (owner.isEmpty())
        return 0;
    // The name is only a digest: the owner must confirm the title (and the class).
    if (PeerText(owner, "Title") != title)
        return 0;
    if (!className.isEmpty() && PeerText(owner, "ClassName") != className)
        return 0;
    return HandleOfOwner(owner);
}

bool IsWindow(WindowHandle h) {
    if (h == 0)
        return false;
    if (LocalWindow(h))
        return true;
    // The bus drops a connection's names when it closes, so a window whose process died stops
    // counting here without any clean-up.
    return !WindowBusLink::NameOwner(HandleBusName(h)).isEmpty();
}

// Waits for the handler's answer. 0 also stands for no window, no handler or a failed call, so
// callers cannot tell these from a handler that returned 0.
qint64 SendMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam) {
    if (h == 0)
        return 0;
    if (BusWindow* w = LocalWindow(h)) {
        return OnWindowThread(w, [&]() -> qint64 {
            BusWindowHandler* handler = BusWindowPeer::Handler(w);
            return handler ? handler->BusSendMessage(message, wParam, lParam) : 0;
        });
    }
    const auto v = CallPeer(WindowCall(HandleBusName(h), QStringLiteral("SendMessage"),
                                       {message, qulonglong(wParam), qulonglong(lParam)}));
    return v ? v->toLongLong() : 0;
}

// Returns without waiting and reports nothing. The arguments are captured by value, since the
// local delivery runs after this call has returned.
void PostMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam) {
    if (h == 0)
        return;
    if (BusWindow* w = LocalWindow(h)) {
        QPointer<BusWindow> guard(w);
        QMetaObject::invokeMethod(
            w,
            [guard, message, wParam, lParam] {
                if (guard && BusWindowPeer::Handler(guard))
                    BusWindowPeer::Handler(guard)->BusPostMessage(message, wParam, lParam);
            },
            Qt::QueuedConnection);
        return;
    }
    const auto conn = WindowBusLink::Client();
    if (!conn)
        return;
    // send() marks the call as expecting no reply; it goes out on the same connection as the
    // synchronous calls, so the peer handles it before any later call of ours.
    conn->send(WindowCall(HandleBusName(h), QStringLiteral("PostMessage"),
                          {message, qulonglong(wParam), qulonglong(lParam)}));
}

// Closes every published window but leaves the BusWindow objects to their owners. The table is
// emptied first, so no lookup finds a window that is being closed, and the lock is not held during
// the bus calls. A destructor that runs later finds handle 0 and nothing left to close.
void WithdrawAll() {
    QList<BusWindow*> windows;
    {
        QMutexLocker locker(&g_registryLock);
        windows = g_registry.values();
        g_registry.clear();
    }
    for (BusWindow* w : std::as_const(windows))
        BusWindowPeer::Withdraw(w);
}

// Same path and same meaning of 0 as SendMessage; data may be captured by reference because the
// local branch waits.
qint64 CopyData(WindowHandle h, quint64 wParam, quint64 dwData, const QByteArray& data) {
    if (h == 0)
        return 0;
    if (BusWindow* w = LocalWindow(h)) {
        return OnWindowThread(w, [&]() -> qint64 {
            BusWindowHandler* handler = BusWindowPeer::Handler(w);
            return handler ? handler->BusCopyData(wParam, dwData, data) : 0;
        });
    }
    const auto v = CallPeer(WindowCall(HandleBusName(h), QStringLiteral("CopyData"),
                                       {qulonglong(wParam), qulonglong(dwData), data}));
    return v ? v->toLongLong() : 0;
}

}  // namespace WindowBus

BusWindow::BusWindow(BusWindowHandler* handler, const QString& className, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>()) {
    d->handler = handler;
    d->className = className;
}

// The table entry goes before Close, which sets the handle, its key, to 0.
BusWindow::~BusWindow() {
    {
        QMutexLocker locker(&g_registryLock);
        g_registry.remove(d->handle);
    }
    d->Close();
}

// On a window already published this only changes the title. Otherwise true means a handle was
// obtained, even if the title's name belongs to another window. After a failure the handle is 0,
// so Publish may be called again.
bool BusWindow::Publish(const QString& title) {
    if (d->handle != 0) {
        SetTitle(title);
        return true;
    }
    d->title = title;
    static QAtomicInteger<quint32> counter;
    // A fresh number gives each window a private connection, which is what lets HandleOfOwner tell
    // windows of one process apart.
    d->connName = QStringLiteral("otide.buswindow.%1").arg(++counter);
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, d->connName);
    if (!conn.isConnected()) {
        QDBusConnection::disconnectFromBus(d->connName);
        return false;
    }
    d->conn = conn;
    d->object = new BusWindowObject(this, d->handler);
    // Exported before any name is requested, so whoever finds a name also finds an object that
    // answers.
    if (!conn.registerObject(QString::fromLatin1(WindowBus::kObjectPath), d->object,
                             QDBusConnection::ExportAllSlots)) {
        d->Close();
        return false;
    }
    // A number already taken on the bus leads to another try; 0 is skipped because it means no
    // window.
    for (int i = 0; i < kHandleAttempts && d->handle == 0; ++i) {
        const WindowHandle h = QRandomGenerator::system()->generate64();
        if (h == 0)
            continue;
        const NameReply r = WindowBusLink::RequestName(conn, WindowBus::HandleBusName(h));
        if (r == NameReply::PrimaryOwner)
            d->handle = h;
        else if (r == NameReply::Failed)
            break;   // the bus refuses us; another number will not help
    }
    if (d->handle == 0) {
        d->Close();
        return false;
    }
    {
        // Entered only once the handle is known, as it is the key.
        QMutexLocker locker(&g_registryLock);
        g_registry.insert(d->handle, this);
    }
    d->TakeTitle();
    return true;
}

WindowHandle BusWindow::Handle() const { return d->handle; }
QString BusWindow::Title() const { return d->title; }
QString BusWindow::ClassName() const { return d->className; }
bool BusWindow::OwnsTitleName() const { return d->ownsTitle; }

void BusWindow::SetTitle(const QString& title) {
    // The old name must go before title changes, because DropTitle builds the name to release from
    // the stored title. Before Publish there is no connection, so only the text is kept.
    d->DropTitle();
    d->title = title;
    d->TakeTitle();
}
