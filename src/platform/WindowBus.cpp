#include "platform/WindowBus.h"

#include "platform/Log.h"
#include "platform/WindowBusLink.h"
#include "platform/WindowBusObject.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QPointer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

using WindowBusLink::NameReply;

namespace {

constexpr const char* kHandlePrefix = "org.otide.Window.h";
constexpr const char* kTitlePrefix = "org.otide.Title.t";
constexpr int kHandleAttempts = 16;

// Windows published by this process. Calls to them never go over the bus: the caller would
// block the very thread that has to answer.
QMutex g_registryLock;
QHash<WindowHandle, BusWindow*> g_registry;

BusWindow* LocalWindow(WindowHandle h) {
    QMutexLocker locker(&g_registryLock);
    return g_registry.value(h, nullptr);
}

QDBusMessage WindowCall(const QString& destination, const QString& method,
                        const QVariantList& args = {}) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        destination, QString::fromLatin1(WindowBus::kObjectPath),
        QString::fromLatin1(WindowBus::kService), method);
    msg.setArguments(args);
    msg.setAutoStartService(false);
    return msg;
}

// Hands the calls that peers made to this thread's windows to them. Only those: no timers,
// input or other queued work run inside a wait.
void DeliverIncomingCalls();

// Peers that let a call run out its bound, by connection, each with a probe call still out.
// Such a peer is not waited for again until it has answered the probe: otherwise every call
// to it (a launcher pass, each page command that reaches it) would cost the whole bound once
// more, and a few of them in a row hold the program for a minute.
QMutex g_unansweredLock;
// Never destroyed: a pending call must not be released after the bus connections are gone.
QHash<QString, QDBusPendingCall>& g_unanswered = *new QHash<QString, QDBusPendingCall>;
std::atomic<int> g_ranOut{0};
constexpr int kProbeTimeoutMs = 10 * WindowBus::kCallTimeoutMs;

// A reply the peer did not give: the call ran out (or the bus says so for it).
bool NoAnswer(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

QDBusPendingCall Probe(const QDBusConnection& conn, const QString& owner) {
    return conn.asyncCall(WindowCall(owner, QStringLiteral("Title")), kProbeTimeoutMs);
}

// A bounded synchronous call; nullopt when the peer is gone, fails or does not answer in time.
// While it waits, this process's windows keep answering their own callers, as a window does
// while it sends a message: a peer that calls us while we call it must not lock both up.
std::optional<QVariant> CallPeer(const QDBusMessage& msg) {
    const auto conn = WindowBusLink::Client();
    if (!conn)
        return std::nullopt;
    // The peer is its connection: a name it owns leads there.
    QString owner = msg.service();
    if (!owner.startsWith(QLatin1Char(':'))) {
        owner = WindowBusLink::NameOwner(owner);
        if (owner.isEmpty())
            return std::nullopt;
    }
    {
        QMutexLocker locker(&g_unansweredLock);
        const auto it = g_unanswered.find(owner);
        if (it != g_unanswered.end()) {
            if (!it->isFinished())
                return std::nullopt;
            if (NoAnswer(it->reply())) {
                *it = Probe(*conn, owner);
                return std::nullopt;
            }
            g_unanswered.erase(it);   // it answered: it is waited for again
        }
    }
    QDBusMessage call = WindowCall(owner, msg.member(), msg.arguments());
    QDBusPendingCall pending = conn->asyncCall(call, WindowBus::kCallTimeoutMs);
    QDeadlineTimer guard(WindowBus::kCallTimeoutMs + 250);   // should the bus not time out
    for (int round = 0; !pending.isFinished() && !guard.hasExpired(); ++round) {
        DeliverIncomingCalls();
        QThread::usleep(round < 200 ? 50 : 1000);   // quick answers stay quick
    }
    if (!pending.isFinished() || NoAnswer(pending.reply())) {
        ++g_ranOut;
        QMutexLocker locker(&g_unansweredLock);
        g_unanswered.insert(owner, Probe(*conn, owner));
        return std::nullopt;
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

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
    for (const QString& name : reply.arguments().constFirst().toStringList()) {
        if (!name.startsWith(prefix))
            continue;
        const WindowHandle h = WindowBus::HandleFromText(name.mid(prefix.size()));
        if (h != 0 && WindowBusLink::NameOwner(name) == owner)
            return h;
    }
    return 0;
}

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
    bool ownsTitle = false;
    QString connName;
    std::optional<QDBusConnection> conn;
    BusWindowObject* object = nullptr;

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

struct BusWindowPeer {
    static BusWindowHandler* Handler(BusWindow* w) { return w->d->handler; }
    static QObject* Object(BusWindow* w) { return w->d->object; }
    static void Withdraw(BusWindow* w) { w->d->Close(); }
};

namespace {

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

}  // namespace

namespace {

// Calls to peers that nobody waits for: one queue per window, one call of it out at a time,
// served on the UI thread's event loop. The bus itself bounds each call's wait.
class SendQueues : public QObject {
public:
    struct Call {
        QString method;
        QVariantList args;
        bool noReply = false;
        qint64 bytes = 0;
    };

    static SendQueues& Get() {
        // Never destroyed: a pending call must not be released after the bus connections are gone.
        static SendQueues* queues = [] {
            auto* q = new SendQueues;
            if (QCoreApplication::instance())
                q->moveToThread(QCoreApplication::instance()->thread());
            return q;
        }();
        return *queues;
    }

    void Add(WindowHandle h, Call call) {
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(this, [this, h, call] { Add(h, call); }, Qt::QueuedConnection);
            return;
        }
        Peer& p = m_peers[h];
        p.bytes += call.bytes;
        p.waiting.push_back(std::move(call));
        while (p.waiting.size() > 1 &&
               (int(p.waiting.size()) > WindowBus::kMaxBacklogCalls || p.bytes > WindowBus::kMaxBacklogBytes)) {
            p.bytes -= p.waiting.front().bytes;
            p.waiting.pop_front();
            const qint64 all = ++m_dropped;
            qCWarning(lcBus, "window bus: window %s does not keep up: dropped its oldest waiting call "
                             "(%lld dropped in all)",
                     qPrintable(WindowBus::HandleText(h)), static_cast<long long>(all));
        }
        Next(h);
    }

    int Count(WindowHandle h) {
        if (QThread::currentThread() != thread())
            return 0;
        const auto it = m_peers.constFind(h);
        return it == m_peers.constEnd() ? 0 : int(it->waiting.size()) + (it->out ? 1 : 0);
    }
    qint64 Dropped() const { return m_dropped.load(); }

private:
    struct Peer {
        std::deque<Call> waiting;
        qint64 bytes = 0;
        bool out = false;
    };

    void Next(WindowHandle h) {
        for (;;) {
            auto it = m_peers.find(h);
            if (it == m_peers.end())
                return;
            Peer& p = *it;
            if (p.out)
                return;
            if (p.waiting.empty()) {
                m_peers.erase(it);
                return;
            }
            Call call = std::move(p.waiting.front());
            p.waiting.pop_front();
            p.bytes -= call.bytes;
            const auto conn = WindowBusLink::Client();
            if (!conn)
                continue;   // no bus: the call is lost, as one to a gone window
            QDBusMessage msg = WindowCall(WindowBus::HandleBusName(h), call.method, call.args);
            if (call.noReply) {
                conn->send(msg);   // after the calls before it, on the same connection
                continue;
            }
            p.out = true;
            auto* watcher = new QDBusPendingCallWatcher(conn->asyncCall(msg, WindowBus::kCallTimeoutMs), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, h, watcher] {
                watcher->deleteLater();
                if (NoAnswer(watcher->reply()))
                    ++g_ranOut;
                auto it = m_peers.find(h);
                if (it != m_peers.end())
                    it->out = false;
                Next(h);
            });
            return;
        }
    }

    QHash<WindowHandle, Peer> m_peers;
    std::atomic<qint64> m_dropped{0};
};

// A window of this process: a posted call to its handler, never a wait.
bool PostToLocal(WindowHandle h, std::function<void(BusWindowHandler*)> f) {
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

}  // namespace

namespace WindowBus {

QString HandleText(WindowHandle h) { return QString::number(h, 16); }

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

QString TitleBusName(const QString& title) {
    return QString::fromLatin1(kTitlePrefix) + WindowBusLink::Sha1Hex(title).left(40);
}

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
    return !WindowBusLink::NameOwner(HandleBusName(h)).isEmpty();
}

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

int CallsThatRanOut() { return g_ranOut.load(); }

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

void SendMessageNoWait(WindowHandle h, uint message, quint64 wParam, quint64 lParam) {
    if (h == 0)
        return;
    if (PostToLocal(h, [=](BusWindowHandler* w) { w->BusSendMessage(message, wParam, lParam); }))
        return;
    SendQueues::Get().Add(h, {QStringLiteral("SendMessage"), {message, qulonglong(wParam), qulonglong(lParam)}, false, 0});
}

void PostMessageQueued(WindowHandle h, uint message, quint64 wParam, quint64 lParam) {
    if (h == 0)
        return;
    if (PostToLocal(h, [=](BusWindowHandler* w) { w->BusPostMessage(message, wParam, lParam); }))
        return;
    SendQueues::Get().Add(h, {QStringLiteral("PostMessage"), {message, qulonglong(wParam), qulonglong(lParam)}, true, 0});
}

void CopyDataNoWait(WindowHandle h, quint64 wParam, quint64 dwData, const QByteArray& data) {
    if (h == 0)
        return;
    if (PostToLocal(h, [=](BusWindowHandler* w) { w->BusCopyData(wParam, dwData, data); }))
        return;
    SendQueues::Get().Add(h, {QStringLiteral("CopyData"), {qulonglong(wParam), qulonglong(dwData), data}, false,
                              data.size()});
}

int QueuedCalls(WindowHandle h) { return SendQueues::Get().Count(h); }
qint64 DroppedCalls() { return SendQueues::Get().Dropped(); }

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

BusWindow::~BusWindow() {
    {
        QMutexLocker locker(&g_registryLock);
        g_registry.remove(d->handle);
    }
    d->Close();
}

bool BusWindow::Publish(const QString& title) {
    if (d->handle != 0) {
        SetTitle(title);
        return true;
    }
    d->title = title;
    static QAtomicInteger<quint32> counter;
    d->connName = QStringLiteral("otide.buswindow.%1").arg(++counter);
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, d->connName);
    if (!conn.isConnected()) {
        QDBusConnection::disconnectFromBus(d->connName);
        return false;
    }
    d->conn = conn;
    d->object = new BusWindowObject(this, d->handler);
    if (!conn.registerObject(QString::fromLatin1(WindowBus::kObjectPath), d->object,
                             QDBusConnection::ExportAllSlots)) {
        d->Close();
        return false;
    }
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
    d->DropTitle();
    d->title = title;
    d->TakeTitle();
}
