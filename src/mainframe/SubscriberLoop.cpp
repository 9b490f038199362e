// The subscriber thread's side: the broker connection (TCP liveness, TLS), the subscriptions,
// the retries and the alerts it receives, handed to the UI thread through SubscriberShared.h.
#include "mainframe/Subscriber.h"
#include "mainframe/SubscriberShared.h"
#include "core/Packet.h"
#include "mainframe/MainFrame.h"
#include "mainframe/SubscriberBackoff.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "widgets/TrayIcon.h"
#include <QByteArray>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <mosquitto.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace SubscriberLiveness {
bool Apply(int fd) {
    if (fd < 0)
        return false;
    const int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
    const unsigned int userTimeout = kUserTimeoutMs;
    bool ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0 && ok;
    return ok;
}
}

using namespace SubscriberDetail;

namespace {

bool Matches(const QByteArray& sub, const char* topic) {
    bool result = false;
    if (!topic || mosquitto_topic_matches_sub(sub.constData(), topic, &result) != MOSQ_ERR_SUCCESS)
        return false;
    return result;
}

// A topic as it goes into a log line: a service word may be very long.
QByteArray Shown(const QByteArray& topic) {
    return topic.size() <= 120 ? topic : topic.left(120) + "...(" + QByteArray::number(topic.size()) + " bytes)";
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Context {
    explicit Context(std::shared_ptr<Shared> s)
        : shared(std::move(s)),
          backoff(BackoffParams(shared->config), std::random_device{}()) {}
    static ReconnectBackoff::Params BackoffParams(const SubscriberConfig& config) {
        ReconnectBackoff::Params p;
        p.firstSpreadMs = config.firstSpreadMs;
        return p;
    }

    std::shared_ptr<Shared> shared;
    std::map<int, QByteArray> subscriptions;   // message id -> topic, until its SUBACK
    ReconnectBackoff backoff;
    AttemptLog attempts;
    std::set<std::string> logsShown;   // library error lines since the last connection
    bool accepted = false;             // CONNACK success on the current connection
    bool refused = false;              // CONNACK refusal on the current connection, already counted
    bool subscribed = false;           // accepted, and every subscription answered
    std::int64_t attemptAt = 0;        // when the current attempt began
    int linkShown = -1;                // what the tray was last told: -1 nothing, 0 down, 1 up
};

void WriteLine(const std::string& line) {
    if (!line.empty())
        qCWarning(lcSubscriber, "subscriber: %s", line.c_str());
}

// The tray shows whether alerts can arrive; told only on a change.
void ShowLink(Context& c, bool up) {
    if (c.linkShown == int(up))
        return;
    c.linkShown = int(up);
    if (const SubscriberThread::LinkObserver observe = g_linkObserver.load())
        observe(c.shared->config.memberNo, up ? SubscriberThread::LinkEvent::Up : SubscriberThread::LinkEvent::Down);
    PostToUi(c.shared, [up](CMainFrame* frame) {
        if (CTrayIcon* tray = frame->Tray())
            tray->SetBrokerLink(up);
    });
}

// One failed attempt (or a connection lost): a line the first time this kind fails, counted
// after that; the tray shows that alerts cannot arrive.
void AttemptFailed(Context& c, const std::string& kind) {
    WriteLine(c.attempts.Failure(kind, NowMs()));
    c.accepted = c.subscribed = false;
    ShowLink(c, false);
}

std::string ErrorText(const char* what, int rc, int savedErrno) {
    char buf[256];
    const char* text = rc == MOSQ_ERR_ERRNO ? strerror_r(savedErrno, buf, sizeof buf) : mosquitto_strerror(rc);
    return std::string(what) + ": " + text + " (error " + std::to_string(rc) +
           (rc == MOSQ_ERR_ERRNO ? ", errno " + std::to_string(savedErrno) : std::string()) + ")";
}

void CheckSubscribed(Context& c) {
    if (c.subscribed || !c.accepted || !c.subscriptions.empty())
        return;
    c.subscribed = true;
    c.backoff.Connected(NowMs());
    WriteLine(c.attempts.Connected());
    c.logsShown.clear();
    ShowLink(c, true);
}

void OnSubscriberConnect(mosquitto*, void* obj, int rc) {
    std::printf("connect callback, rc=%d\n", rc);
    std::fflush(stdout);
    if (!obj)
        return;
    auto& c = *static_cast<Context*>(obj);
    if (rc == 0) {
        c.accepted = true;
        CheckSubscribed(c);
    } else {
        c.refused = true;
        AttemptFailed(c, std::string("the broker refused the connection: ") + mosquitto_connack_string(rc) +
                             " (CONNACK " + std::to_string(rc) + ")");
    }
}

// The library says why a TLS connection failed (certificate not trusted, host name not in
// it) only in its log; those lines go to standard error, once per distinct text.
void OnSubscriberLog(mosquitto*, void* obj, int level, const char* text) {
    if (!obj || !text || level != MOSQ_LOG_ERR)
        return;
    auto& c = *static_cast<Context*>(obj);
    if (c.logsShown.size() >= 32 || !c.logsShown.insert(text).second)
        return;
    qCWarning(lcSubscriber, "subscriber: %s", text);
}

// TLS with the server's certificate checked against the CA and the host name; false (and a
// line) when it cannot be set up: the subscriber then never connects in plain text instead.
bool SetUpTls(mosquitto* mosq, const SubscriberConfig& config) {
    const QByteArray caFile = config.caFile.toLocal8Bit();
    const QByteArray caPath = config.caPath.toLocal8Bit();
    int rc = mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                               caFile.isEmpty() ? caPath.constData() : nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_opts_set(mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(mosq, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcSubscriber, "subscriber: TLS cannot be set up with the CA %s %s: %s (error %d); not connecting",
                  caFile.isEmpty() ? "folder" : "file", caFile.isEmpty() ? caPath.constData() : caFile.constData(),
                  mosquitto_strerror(rc), rc);
        return false;
    }
    return true;
}

void OnSubscriberSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted) {
    if (!obj)
        return;
    auto& c = *static_cast<Context*>(obj);
    const auto it = c.subscriptions.find(mid);
    const QByteArray topic = it == c.subscriptions.end() ? QByteArray("?") : it->second;
    if (it != c.subscriptions.end())
        c.subscriptions.erase(it);
    for (int i = 0; i < count; ++i)
        if (granted && granted[i] >= 0x80)
            qCWarning(lcSubscriber, "subscriber: the broker refused the subscription to %s: %s (granted 0x%02x)",
                      Shown(topic).constData(), mosquitto_reason_string(granted[i]), unsigned(granted[i]));
    CheckSubscribed(c);
}

void OnSubscriberMessage(mosquitto*, void* obj, const mosquitto_message* message) {
    if (!obj || !message)
        return;
    const std::shared_ptr<Shared>& s = static_cast<Context*>(obj)->shared;
    const char* bytes = message->payload ? static_cast<const char*>(message->payload) : "";
    const int length = message->payload ? message->payloadlen : 0;
    // Every alert is copied to every page: a big one multiplies. No alert of the service
    // comes near the bound.
    if (length > SubscriberLimits::kMaxPayloadBytes) {
        qCWarning(lcSubscriber, "subscriber: refused a message of %d bytes on %s (more than %d)", length,
                  Shown(QByteArray(message->topic ? message->topic : "")).constData(),
                  SubscriberLimits::kMaxPayloadBytes);
        return;
    }
    CPacket packet = CPacket::FromUtf8(bytes, length);
    OTIDE_TRACE("mq-received", packet.GetValue(QStringLiteral("TIT"), QString()));

    if (Matches(s->common, message->topic)) {
        const QString text = packet.GetText();
        PostToUi(s, [text](CMainFrame* frame) { frame->ShowCommonTopicBox(text); });
    }
    if (Matches(s->service, message->topic))
        RunOnUi(s, [&packet](CMainFrame* frame) { frame->DeliverAlert(&packet); });
    if (Matches(s->member, message->topic))
        RunOnUi(s, [&packet](CMainFrame* frame) { frame->DeliverAlert(&packet); });
}

void SubscribeAll(mosquitto* mosq, Context& c) {
    const Shared& s = *c.shared;
    c.subscriptions.clear();
    for (const QByteArray* topic : {&s.common, &s.service, &s.member}) {
        int mid = 0;
        const int rc = mosquitto_subscribe(mosq, &mid, topic->constData(), 0);
        if (rc == MOSQ_ERR_SUCCESS)
            c.subscriptions[mid] = *topic;
        else if (rc != MOSQ_ERR_NO_CONN)   // without a connection the attempt's failure says it
            qCWarning(lcSubscriber, "subscriber: subscription to %s failed: %s (error %d)",
                      Shown(*topic).constData(), mosquitto_strerror(rc), rc);
    }
}

// A pause that ends early when the subscriber is asked to stop.
void PauseWhileRunning(const Shared& s, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running(s) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Waits until the connect of the socket has finished: 0 once it is made, else the errno of
// why not (ETIMEDOUT when no answer came within the user timeout, ECANCELED on a stop).
int WaitTcpConnected(const Shared& s, int fd) {
    const std::int64_t end = NowMs() + SubscriberLiveness::kUserTimeoutMs;
    while (Running(s)) {
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, 100);
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return errno;
            if (err != 0)
                return err;
            // The library's first TLS write may already have taken the error of a refused
            // connect off the socket: a connect that ended without a connection was refused.
            sockaddr_storage peer{};
            socklen_t peerLen = sizeof peer;
            if ((p.revents & (POLLERR | POLLHUP)) ||
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
                return ECONNREFUSED;
            return 0;
        }
        if (NowMs() >= end)
            return ETIMEDOUT;
    }
    return ECANCELED;
}

// One attempt: the (re)connect, the socket's liveness options, and the subscriptions queued
// behind the CONNECT. A TLS handshake is started only once the TCP connection is made: the
// library begins it at once on a socket still connecting, and when that first write fails it
// waits for the server to speak first, which a TLS server never does, so the attempt hung
// until the keep-alive ran out (a minute). false when the attempt failed (counted).
bool Attempt(mosquitto* mosq, Context& c, bool first) {
    const SubscriberConfig& config = c.shared->config;
    const QByteArray host = config.host.toUtf8();
    c.accepted = c.refused = c.subscribed = false;
    c.attemptAt = NowMs();
    if (const SubscriberThread::LinkObserver observe = g_linkObserver.load())
        observe(config.memberNo, SubscriberThread::LinkEvent::Attempt);
    errno = 0;
    int rc = first ? mosquitto_connect_async(mosq, host.constData(), config.port, config.keepAliveS)
                   : mosquitto_reconnect_async(mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        AttemptFailed(c, ErrorText("cannot connect to the broker", rc, errno));
        return false;
    }
    const int fd = mosquitto_socket(mosq);
    SubscriberLiveness::Apply(fd);
    const int err = WaitTcpConnected(*c.shared, fd);
    if (err == ECANCELED)
        return false;
    if (err != 0) {
        char buf[256];
        AttemptFailed(c, std::string("cannot connect to the broker: ") + strerror_r(err, buf, sizeof buf));
        return false;
    }
    if (config.tls) {
        rc = mosquitto_loop_read(mosq, 1);   // the handshake's first flight
        if (rc != MOSQ_ERR_SUCCESS) {
            AttemptFailed(c, ErrorText("TLS handshake with the broker failed", rc, errno));
            return false;
        }
    }
    SubscribeAll(mosq, c);
    return true;
}

}  // namespace

namespace SubscriberDetail {

void SubscriberThreadProc(std::shared_ptr<Shared> s) {
    Context context(s);
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    if (mosq && s->config.tls && !SetUpTls(mosq, s->config)) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
    if (mosq) {
        mosquitto_user_data_set(mosq, &context);
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq, OnSubscriberConnect);
        mosquitto_message_callback_set(mosq, OnSubscriberMessage);
        mosquitto_subscribe_callback_set(mosq, OnSubscriberSubscribe);
        mosquitto_log_callback_set(mosq, OnSubscriberLog);
        // The connect does not wait for the TCP handshake inside the library: the socket gets
        // its liveness options first, so an attempt toward a host that does not answer ends
        // after the user timeout, not after the system's SYN retries (up to two minutes).
        bool attempting = Attempt(mosq, context, true);
        while (Running(*s)) {
            int rc = MOSQ_ERR_SUCCESS;
            if (attempting) {
                errno = 0;
                rc = mosquitto_loop(mosq, -1, 1);
                if (!Running(*s))
                    break;
                if (rc != MOSQ_ERR_SUCCESS && !(rc == MOSQ_ERR_CONN_REFUSED && context.refused))
                    AttemptFailed(context, ErrorText(context.subscribed ? "connection to the broker lost"
                                                                        : "connection to the broker failed",
                                                     rc, errno));
                // A broker (or something in front of it) that takes the connection and never
                // finishes the handshake or the CONNACK: given up on, as a silent host is.
                if (rc == MOSQ_ERR_SUCCESS && !context.accepted &&
                    NowMs() - context.attemptAt > SubscriberLiveness::kAnswerTimeoutMs) {
                    AttemptFailed(context, "no answer from the broker within " +
                                               std::to_string(SubscriberLiveness::kAnswerTimeoutMs / 1000) + " s");
                    rc = MOSQ_ERR_NO_CONN;
                }
            }
            for (const std::string& line : context.attempts.Due(NowMs()))
                WriteLine(line);
            if (rc != MOSQ_ERR_SUCCESS || !attempting) {
                PauseWhileRunning(*s, context.backoff.NextPauseMs(NowMs()));
                if (!Running(*s))
                    break;
                attempting = Attempt(mosq, context, false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mosquitto_destroy(mosq);
    }
    mosquitto_lib_cleanup();
    {
        std::lock_guard<std::mutex> lk(s->m);
        s->finished = true;
    }
    s->cv.notify_all();
    --g_alive;
}

}  // namespace SubscriberDetail
