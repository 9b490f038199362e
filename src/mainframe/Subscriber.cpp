#include "mainframe/Subscriber.h"
#include "mainframe/SubscriberShared.h"
#include "core/SettingKeys.h"
#include "mainframe/MainFrame.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>

SubscriberConfig ReadSubscriberConfig(int memberNo) {
    constexpr int kMaxMqid = 255;
    SubscriberConfig config;
    // Read whole, so that a cut is not silent: alerts for the full word would never arrive.
    const QString mqid = Settings::Read(Settings::Key::MqId);
    if (mqid.size() > kMaxMqid)
        qCWarning(lcSubscriber, "subscriber: MQID has %lld characters, more than %d: only the first %d are used",
                  static_cast<long long>(mqid.size()), kMaxMqid, kMaxMqid);
    config.mqid = mqid.left(kMaxMqid);
    config.host = Settings::Read(Settings::Key::MqServer);
    config.tls = Settings::ReadBool(Settings::Key::MqTls.Name(), Settings::Key::MqTls.def != 0);
    config.port = int(Settings::ReadInt(Settings::Key::MqPort.Name(),
                                        config.tls ? Settings::Key::kDefaultTlsPort : Settings::Key::MqPort.def));
    config.caFile = Settings::Read(Settings::Key::MqCaFile);
    // No spread beyond the cap: past it the back-off would not grow any more.
    config.firstSpreadMs = int(std::min<quint32>(Settings::ReadInt("MQJITTER", config.firstSpreadMs), 30000));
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

namespace SubscriberDetail {

std::atomic<int> g_alive{0};
std::atomic<SubscriberThread::LinkObserver> g_linkObserver{nullptr};

}  // namespace SubscriberDetail

using namespace SubscriberDetail;

namespace {

struct Job {
    bool started = false;
    bool done = false;
};

}  // namespace

namespace SubscriberDetail {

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
            OTIDE_TRACE("mq-on-ui", QString());   // the hand-off's wait for the UI thread ends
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

}  // namespace SubscriberDetail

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

void SubscriberThread::SetLinkObserver(LinkObserver observer) { g_linkObserver.store(observer); }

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
