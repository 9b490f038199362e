#include "mainframe/Subscriber.h"
#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "mainframe/MainFrame.h"
#include <QByteArray>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <cstdio>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

struct SubscriberThread::Shared {
    mutable std::mutex m;
    mutable std::condition_variable cv;
    // Where hand-overs go; cleared (on the UI thread) when the main frame detaches.
    CMainFrame* frame = nullptr;
    bool stopped = false;          // the run state: the loop ends at its next turn
    bool finished = false;
    int pending = 0;               // hand-overs posted and not yet released
    SubscriberConfig config;
    // Topics go to the library as UTF-8, so a service word outside ASCII still subscribes.
    QByteArray common, service, member;
};

SubscriberConfig ReadSubscriberConfig(int memberNo) {
    constexpr int kMaxMqid = 255;
    SubscriberConfig config;
    // Read whole, so that a cut is not silent: alerts for the full word would never arrive.
    const QString mqid = Settings::Read(Settings::Key::MqId);
    if (mqid.size() > kMaxMqid)
        std::fprintf(stderr, "subscriber: MQID has %lld characters, more than %d: only the first %d are used\n",
                     static_cast<long long>(mqid.size()), kMaxMqid, kMaxMqid);
    config.mqid = mqid.left(kMaxMqid);
    config.host = Settings::ReadText("MQSVR", Settings::kDefaultBroker, 256);
    config.tls = Settings::ReadBool("MQTLS", false);
    config.port = int(Settings::ReadInt("MQPORT", config.tls ? kDefaultTlsPort : Settings::kDefaultBrokerPort));
    config.caFile = Settings::ReadText("MQCAFILE", QString(), 4096);
    config.memberNo = memberNo;
    return config;
}

namespace SubscriberTopics {
QString Common() { return QStringLiteral("/WL"); }
QString Service(const QString& mqid) { return QStringLiteral("/WL/") + mqid; }
QString Member(const QString& mqid, int memberNo) {
    return Service(mqid) + QLatin1Char('/') + QString::number(memberNo);
}
}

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

namespace {
using Shared = SubscriberThread::Shared;

std::atomic<int> g_alive{0};

struct Job {
    bool started = false;
    bool done = false;
};

// Runs fn(frame) on the UI thread and waits until it has returned. Returns at once when the
// main frame is gone or goes before the call starts.
void RunOnUi(const std::shared_ptr<Shared>& s, std::function<void(CMainFrame*)> fn) {
    auto job = std::make_shared<Job>();
    {
        std::lock_guard<std::mutex> lk(s->m);
        if (!s->frame)
            return;
        ++s->pending;
        // The frame is the context: a call still queued when it is destroyed is dropped.
        QMetaObject::invokeMethod(s->frame, [s, job, fn = std::move(fn)]() {
            CMainFrame* frame = nullptr;
            {
                std::lock_guard<std::mutex> lk(s->m);
                frame = s->frame;
                job->started = frame != nullptr;
            }
            if (frame)
                fn(frame);
            {
                std::lock_guard<std::mutex> lk(s->m);
                job->done = true;
            }
            s->cv.notify_all();
        }, Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> lk(s->m);
    // Once the call has started it uses data on this thread's stack: wait for its end.
    s->cv.wait(lk, [&] { return job->done || (!s->frame && !job->started); });
    --s->pending;
}

// Runs fn(frame) on the UI thread later, without waiting for it.
void PostToUi(const std::shared_ptr<Shared>& s, std::function<void(CMainFrame*)> fn) {
    std::lock_guard<std::mutex> lk(s->m);
    if (!s->frame)
        return;
    QMetaObject::invokeMethod(s->frame, [s, fn = std::move(fn)]() {
        CMainFrame* frame = nullptr;
        {
            std::lock_guard<std::mutex> lk(s->m);
            frame = s->frame;
        }
        if (frame)
            fn(frame);
    }, Qt::QueuedConnection);
}

bool Running(const Shared& s) {
    std::lock_guard<std::mutex> lk(s.m);
    return !s.stopped;
}

bool Matches(const QByteArray& sub, const char* topic) {
    bool result = false;
    if (!topic || mosquitto_topic_matches_sub(sub.constData(), topic, &result) != MOSQ_ERR_SUCCESS)
        return false;
    return result;
}

struct Context {
    std::shared_ptr<Shared> shared;
    std::map<int, QByteArray> subscriptions;   // message id -> topic, until its SUBACK
    // What was written since the last successful connection: each once, not once per retry.
    std::set<int> errorsShown;
    std::set<std::string> logsShown;
};

// A topic as it goes into a log line: a service word may be very long.
QByteArray Shown(const QByteArray& topic) {
    return topic.size() <= 120 ? topic : topic.left(120) + "...(" + QByteArray::number(topic.size()) + " bytes)";
}

// One line per kind of connection error: a broker that stays away is retried every second.
void ConnectionError(Context& c, int rc, const char* what) {
    if (rc == MOSQ_ERR_SUCCESS || !c.errorsShown.insert(rc).second)
        return;
    std::fprintf(stderr, "subscriber: %s: %s (error %d)\n", what, mosquitto_strerror(rc), rc);
}

void OnSubscriberConnect(mosquitto*, void* obj, int rc) {
    std::printf("connect callback, rc=%d\n", rc);
    std::fflush(stdout);
    if (!obj)
        return;
    auto& c = *static_cast<Context*>(obj);
    if (rc == 0) {
        c.errorsShown.clear();
        c.logsShown.clear();
    } else if (c.errorsShown.insert(MOSQ_ERR_CONN_REFUSED).second) {
        std::fprintf(stderr, "subscriber: the broker refused the connection: %s (CONNACK %d)\n",
                     mosquitto_connack_string(rc), rc);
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
    std::fprintf(stderr, "subscriber: %s\n", text);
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
        std::fprintf(stderr, "subscriber: TLS cannot be set up with the CA %s %s: %s (error %d); not connecting\n",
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
            std::fprintf(stderr, "subscriber: the broker refused the subscription to %s: %s (granted 0x%02x)\n",
                         Shown(topic).constData(), mosquitto_reason_string(granted[i]), unsigned(granted[i]));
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
        std::fprintf(stderr, "subscriber: refused a message of %d bytes on %s (more than %d)\n", length,
                     Shown(QByteArray(message->topic ? message->topic : "")).constData(),
                     SubscriberLimits::kMaxPayloadBytes);
        return;
    }
    CPacket packet = CPacket::FromUtf8(bytes, length);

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
    for (const QByteArray* topic : {&s.common, &s.service, &s.member}) {
        int mid = 0;
        const int rc = mosquitto_subscribe(mosq, &mid, topic->constData(), 0);
        if (rc == MOSQ_ERR_SUCCESS)
            c.subscriptions[mid] = *topic;
        else if (rc != MOSQ_ERR_NO_CONN)   // without a connection the loop's error says it
            std::fprintf(stderr, "subscriber: subscription to %s failed: %s (error %d)\n",
                         Shown(*topic).constData(), mosquitto_strerror(rc), rc);
    }
}

// A pause that ends early when the subscriber is asked to stop.
void PauseWhileRunning(const Shared& s, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running(s) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void SubscriberThreadProc(std::shared_ptr<Shared> s) {
    Context context{s, {}, {}, {}};
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    const QByteArray host = s->config.host.toUtf8();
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
        // A failed first connect is handled by the loop's reconnect. The connect does not wait
        // for the TCP handshake: the socket gets its liveness options first, so an attempt
        // toward a host that does not answer ends after the user timeout, not after the
        // system's SYN retries (up to two minutes), and the next attempt follows.
        int rc = mosquitto_connect_async(mosq, host.constData(), s->config.port, s->config.keepAliveS);
        if (rc == MOSQ_ERR_SUCCESS)
            SubscriberLiveness::Apply(mosquitto_socket(mosq));
        else
            ConnectionError(context, rc, "cannot connect to the broker");
        SubscribeAll(mosq, context);
        while (Running(*s)) {
            rc = mosquitto_loop(mosq, -1, 1);
            if (Running(*s) && rc != MOSQ_ERR_SUCCESS) {
                ConnectionError(context, rc, "connection to the broker lost");
                PauseWhileRunning(*s, 1000);
                if (!Running(*s))
                    break;
                context.subscriptions.clear();
                rc = mosquitto_reconnect_async(mosq);
                if (rc == MOSQ_ERR_SUCCESS)
                    SubscriberLiveness::Apply(mosquitto_socket(mosq));
                else
                    ConnectionError(context, rc, "cannot connect to the broker");
                SubscribeAll(mosq, context);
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
}  // namespace

SubscriberThread::SubscriberThread(CMainFrame* frame, const SubscriberConfig& config)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->frame = frame;
    m_shared->config = config;
    m_shared->common = SubscriberTopics::Common().toUtf8();
    m_shared->service = SubscriberTopics::Service(config.mqid).toUtf8();
    m_shared->member = SubscriberTopics::Member(config.mqid, config.memberNo).toUtf8();
    ++g_alive;
    m_thread = std::thread(SubscriberThreadProc, m_shared);
}

void SubscriberThread::Retire(std::unique_ptr<SubscriberThread> subscriber) {
    if (!subscriber)
        return;
    subscriber->Detach();
    if (subscriber->m_thread.joinable()) {
        if (subscriber->Finished())
            subscriber->m_thread.join();
        else
            subscriber->m_thread.detach();   // it holds its own reference to the shared state
    }
}

int SubscriberThread::Alive() { return g_alive.load(); }

int SubscriberThread::PendingHandOvers() const {
    std::lock_guard<std::mutex> lk(m_shared->m);
    return m_shared->pending;
}

SubscriberThread::~SubscriberThread() {
    Detach();
    if (m_thread.joinable()) {
        // The loop waits at most about a second per turn; a connect that hangs longer is not
        // waited for (the thread keeps its own reference to the shared state).
        if (WaitFinished(3000))
            m_thread.join();
        else
            m_thread.detach();
    }
}

void SubscriberThread::Stop() {
    std::lock_guard<std::mutex> lk(m_shared->m);
    m_shared->stopped = true;
}

bool SubscriberThread::Running() const { return ::Running(*m_shared); }

void SubscriberThread::Detach() {
    {
        std::lock_guard<std::mutex> lk(m_shared->m);
        m_shared->stopped = true;
        m_shared->frame = nullptr;
    }
    m_shared->cv.notify_all();
}

bool SubscriberThread::Finished() const {
    std::lock_guard<std::mutex> lk(m_shared->m);
    return m_shared->finished;
}

bool SubscriberThread::WaitFinished(int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_shared->m);
    return m_shared->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_shared->finished; });
}
