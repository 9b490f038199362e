#include "mainframe/Subscriber.h"
#include "core/Packet.h"
#include "mainframe/MainFrame.h"
#include <QByteArray>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

struct SubscriberThread::Shared {
    mutable std::mutex m;
    mutable std::condition_variable cv;
    CMainFrame* frame = nullptr;   // read and cleared on the UI thread only
    bool detached = false;
    bool finished = false;
    SubscriberConfig config;
    // Topics go to the library as UTF-8, so a service word outside ASCII still subscribes.
    QByteArray common, service, member;
};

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
        if (s->detached || !s->frame)
            return;
        // The frame is the context: a call still queued when it is destroyed is dropped.
        QMetaObject::invokeMethod(s->frame, [s, job, fn = std::move(fn)]() {
            CMainFrame* frame = nullptr;
            {
                std::lock_guard<std::mutex> lk(s->m);
                if (!s->detached)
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
    s->cv.wait(lk, [&] { return job->done || (s->detached && !job->started); });
}

bool Running(const Shared& s) {
    if (!g_bSubscriberRun.load())
        return false;
    std::lock_guard<std::mutex> lk(s.m);
    return !s.detached;
}

bool Matches(const QByteArray& sub, const char* topic) {
    bool result = false;
    if (!topic || mosquitto_topic_matches_sub(sub.constData(), topic, &result) != MOSQ_ERR_SUCCESS)
        return false;
    return result;
}

struct Context {
    std::shared_ptr<Shared> shared;
};

void OnSubscriberConnect(mosquitto*, void*, int rc) {
    std::printf("connect callback, rc=%d\n", rc);
    std::fflush(stdout);
}

void OnSubscriberMessage(mosquitto*, void* obj, const mosquitto_message* message) {
    if (!obj || !message)
        return;
    const std::shared_ptr<Shared>& s = static_cast<Context*>(obj)->shared;
    const char* bytes = message->payload ? static_cast<const char*>(message->payload) : "";
    const int length = message->payload ? message->payloadlen : 0;
    CPacket packet = CPacket::FromUtf8(bytes, length);

    if (Matches(s->common, message->topic)) {
        const QString text = packet.GetText();
        RunOnUi(s, [text](CMainFrame* frame) { frame->ShowCommonTopicBox(text); });
    }
    if (Matches(s->service, message->topic))
        RunOnUi(s, [&packet](CMainFrame* frame) { frame->DeliverAlert(&packet); });
    if (Matches(s->member, message->topic))
        RunOnUi(s, [&packet](CMainFrame* frame) { frame->DeliverAlert(&packet); });
}

void SubscribeAll(mosquitto* mosq, const Shared& s) {
    mosquitto_subscribe(mosq, nullptr, s.common.constData(), 0);
    mosquitto_subscribe(mosq, nullptr, s.service.constData(), 0);
    mosquitto_subscribe(mosq, nullptr, s.member.constData(), 0);
}

// A pause that ends early when the subscriber is asked to stop.
void PauseWhileRunning(const Shared& s, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running(s) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void SubscriberThreadProc(std::shared_ptr<Shared> s) {
    Context context{s};
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    const QByteArray host = s->config.host.toUtf8();
    if (mosq) {
        mosquitto_user_data_set(mosq, &context);
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq, OnSubscriberConnect);
        mosquitto_message_callback_set(mosq, OnSubscriberMessage);
        // A failed first connect is handled by the loop's reconnect. The connect does not wait
        // for the TCP handshake: the socket gets its liveness options first, so an attempt
        // toward a host that does not answer ends after the user timeout, not after the
        // system's SYN retries (up to two minutes), and the next attempt follows.
        if (mosquitto_connect_async(mosq, host.constData(), s->config.port, 60) == MOSQ_ERR_SUCCESS)
            SubscriberLiveness::Apply(mosquitto_socket(mosq));
        SubscribeAll(mosq, *s);
        while (Running(*s)) {
            const int rc = mosquitto_loop(mosq, -1, 1);
            if (Running(*s) && rc != MOSQ_ERR_SUCCESS) {
                PauseWhileRunning(*s, 1000);
                if (!Running(*s))
                    break;
                if (mosquitto_reconnect_async(mosq) == MOSQ_ERR_SUCCESS)
                    SubscriberLiveness::Apply(mosquitto_socket(mosq));
                SubscribeAll(mosq, *s);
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
}
}  // namespace

SubscriberThread::SubscriberThread(CMainFrame* frame, const SubscriberConfig& config)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->frame = frame;
    m_shared->config = config;
    m_shared->common = SubscriberTopics::Common().toUtf8();
    m_shared->service = SubscriberTopics::Service(config.mqid).toUtf8();
    m_shared->member = SubscriberTopics::Member(config.mqid, config.memberNo).toUtf8();
    m_thread = std::thread(SubscriberThreadProc, m_shared);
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

void SubscriberThread::Detach() {
    {
        std::lock_guard<std::mutex> lk(m_shared->m);
        m_shared->detached = true;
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
