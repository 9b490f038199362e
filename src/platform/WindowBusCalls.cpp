// Calls to peers over the bus: the bounded call a caller waits for (and the peers that let one
// run out), and the per-window queues of calls nobody waits for, where a slow peer holds up
// only its own calls and its backlog is bounded.
#include "platform/WindowBus.h"

#include "platform/Log.h"
#include "platform/WindowBusDetail.h"
#include "platform/WindowBusLink.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>
#include <deque>
#include <optional>

using namespace WindowBusDetail;

namespace {

std::atomic<int> g_ranOut{0};

// A reply the peer did not give: the call ran out (or the bus says so for it).
bool NoAnswer(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

// Peers that let a call run out its bound, by connection, each with a probe call still out.
// Such a peer is not waited for again until it has answered the probe: otherwise every call
// to it (a launcher pass, each page command that reaches it) would cost the whole bound once
// more, and a few of them in a row hold the program for a minute.
QMutex g_unansweredLock;
// Never destroyed: a pending call must not be released after the bus connections are gone.
QHash<QString, QDBusPendingCall>& g_unanswered = *new QHash<QString, QDBusPendingCall>;
constexpr int kProbeTimeoutMs = 10 * WindowBus::kCallTimeoutMs;

QDBusPendingCall Probe(const QDBusConnection& conn, const QString& owner) {
    return conn.asyncCall(WindowCall(owner, QStringLiteral("Title")), kProbeTimeoutMs);
}

}  // namespace

namespace WindowBusDetail {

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

}  // namespace WindowBusDetail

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

}  // namespace

namespace WindowBus {

int CallsThatRanOut() { return g_ranOut.load(); }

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

}  // namespace WindowBus
