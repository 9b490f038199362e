// The alert subscriber under broker and network faults: a broker killed and back, a broker
// that refuses the connection, a network path that goes dead and returns.
#include "support/StderrCapture.h"
#include "support/TestBroker.h"
#include "../mainframe/Fixture.h"
#include "mainframe/Messages.h"
#include "mainframe/Subscriber.h"
#include "platform/TimerSet.h"
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHash>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

bool g_privateNet = false;   // main() moved the test into a network namespace of its own

class RecordingFrame : public CMainFrame {
public:
    QStringList alerts;
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        if (origin.IsAlert()) {
            alerts << packet.GetText();
            return;
        }
        CMainFrame::OnPacket(packet, origin);
    }
    bool Got(const QString& needle) const {
        for (const QString& a : alerts)
            if (a.contains(needle))
                return true;
        return false;
    }
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class SubscriberFaults : public MainFrameTest {
protected:
    void SetUp() override { MainFrameTest::SetUp(); }
    void TearDown() override {
        MainFrameTest::TearDown();
        m_broker.reset();
    }
    CMainFrame* MakeFrame() override { return new RecordingFrame(); }
    // The reconnect spread is off (MQJITTER=0, the fixed 1 s pause) unless the test asks
    // for other settings: these tests time what comes after the pause.
    void StartSubscriber(const QString& conf, int member, const QString& ini = QStringLiteral("MQJITTER=0")) {
        m_broker = std::make_unique<TestBroker>(m_dir.path(), conf);
        WriteIni(QStringLiteral("MQPORT=%1\n%2").arg(m_broker->Port()).arg(ini));
        MakeMainFrame();
        m_rec = static_cast<RecordingFrame*>(m_frame);
        Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>%1</MBRNO></PKT>").arg(member), PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        ASSERT_TRUE(m_frame->SubscriberStarted());
    }
    bool Received(const QString& topic, const QString& marker) const {
        return topic == "/WL" ? m_dialogs.messages.join("\n").contains(marker) : m_rec->Got(marker);
    }
    // Publishes on each topic until each has been handed over; returns ms from now per topic.
    QList<qint64> PublishUntilEachReceived(const QStringList& topics, const QString& tag, int timeoutMs) {
        QList<qint64> at(topics.size(), -1);
        QElapsedTimer t;
        t.start();
        WaitFor([&] {
            bool all = true;
            for (int i = 0; i < topics.size(); ++i) {
                const QString marker = QStringLiteral("%1-%2").arg(tag).arg(i);
                if (at[i] < 0 && Received(topics[i], marker))
                    at[i] = t.elapsed();
                if (at[i] < 0) {
                    all = false;
                    m_broker->Publish(topics[i], QStringLiteral("<PKT><GBN>2005</GBN><N>%1</N></PKT>")
                                                     .arg(marker).toUtf8());
                }
            }
            if (!all)
                Spin(50);
            return all;
        }, timeoutMs);
        return at;
    }

    std::unique_ptr<TestBroker> m_broker;
    RecordingFrame* m_rec = nullptr;
};

const QStringList kTopics = {"/WL", "/WL/krt", "/WL/krt/5"};

TEST_F(SubscriberFaults, BrokerKilledAndBackResubscribesAllThreeTopics) {
    StartSubscriber(QString(), 5);
    ASSERT_TRUE(m_broker->Start());
    ASSERT_FALSE(PublishUntilEachReceived(kTopics, "before", 20000).contains(-1));

    for (int round = 0; round < 2; ++round) {
        m_broker->Kill();
        Spin(round == 0 ? 1500 : 3500);   // one outage shorter, one longer than a retry pause
        ASSERT_TRUE(m_broker->Start());
        const QList<qint64> at = PublishUntilEachReceived(kTopics, QStringLiteral("back%1").arg(round), 15000);
        std::printf("[figure] outage %d: first alert after the broker listened again: /WL %lld ms, "
                    "service %lld ms, member %lld ms\n",
                    round, at[0], at[1], at[2]);
        for (qint64 ms : at)
            EXPECT_GE(ms, 0) << "a topic was not subscribed again";
    }
    EXPECT_GE(m_broker->Count("Received SUBSCRIBE"), 9);
}

// The broker answers CONNACK with a refusal: retried after the pause, never in a spin. With
// the spread off that is about once a second; with the default back-off a few times in 10 s.
struct Refusal { const char* conf; int code; const char* ini; int minAttempts, maxAttempts; };
class RefusedConnection : public SubscriberFaults, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedConnection, RetriedAfterThePauseWithoutSpinning) {
    StartSubscriber(QString::fromLatin1(GetParam().conf), 2, QString::fromLatin1(GetParam().ini));
    ASSERT_TRUE(m_broker->Start());
    Spin(1500);
    const int before = m_broker->Count("New connection from");
    const double cpu0 = CpuSeconds();
    // The UI thread does nothing here: a refused subscriber never needs it.
    QThread::msleep(10000);
    const double cpu = CpuSeconds() - cpu0;
    const int attempts = m_broker->Count("New connection from") - before;
    std::printf("[figure] CONNACK %d: %d connection attempts in 10 s, %.3f s CPU\n", GetParam().code, attempts, cpu);
    if (attempts > 0) {
        EXPECT_TRUE(m_broker->Log().contains(QStringLiteral("Sending CONNACK to 127.0.0.1 (0, %1)").arg(GetParam().code)))
            << qPrintable(m_broker->Log().right(2000));
    }
    EXPECT_GE(attempts, GetParam().minAttempts);
    EXPECT_LE(attempts, GetParam().maxAttempts);
    EXPECT_LT(cpu, 2.0);
    EXPECT_TRUE(m_rec->alerts.isEmpty());
    EXPECT_TRUE(m_dialogs.messages.isEmpty());
}

// Of the refusals a stock broker gives this client only "not authorised" (5) can be provoked:
// the client identifier is generated by the library and the protocol version is supported.
// Default back-off: 1 s plus up to 10 s, then up to 20 s: at least one attempt in the 10 s
// watched, at most three.
INSTANTIATE_TEST_SUITE_P(Codes, RefusedConnection,
                         ::testing::Values(Refusal{"allow_anonymous false", 5, "MQJITTER=0", 4, 12},
                                           Refusal{"allow_anonymous false", 5, "", 0, 3}));

// A broker that grants the connection and answers each SUBSCRIBE with its refusal code for
// the topics it does not allow (as a broker with subscription rights does).
class RefusingBroker : public QObject {
public:
    explicit RefusingBroker(QStringList refused) : m_refused(std::move(refused)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            }
        });
    }
    int Port() const { return m_server.serverPort(); }

private:
    void Serve(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        for (;;) {
            // Fixed header: type byte, remaining length as a variable-length integer.
            int len = 0, shift = 0, at = 1;
            bool complete = false;
            while (at < buf.size() && at <= 4) {
                const int b = quint8(buf[at++]);
                len |= (b & 0x7f) << shift;
                shift += 7;
                if (!(b & 0x80)) { complete = true; break; }
            }
            if (!complete || buf.size() < at + len)
                return;
            const quint8 type = quint8(buf[0]) >> 4;
            const QByteArray body = buf.mid(at, len);
            buf.remove(0, at + len);
            if (type == 1) {                       // CONNECT -> CONNACK accepted
                s->write(QByteArray("\x20\x02\x00\x00", 4));
            } else if (type == 8 && body.size() >= 4) {   // SUBSCRIBE -> SUBACK
                const int topicLen = (quint8(body[2]) << 8) | quint8(body[3]);
                const QString topic = QString::fromUtf8(body.mid(4, topicLen));
                QByteArray ack("\x90\x03", 2);
                ack += body.left(2);
                ack += char(m_refused.contains(topic) ? 0x80 : 0x00);
                s->write(ack);
            } else if (type == 12) {               // PINGREQ -> PINGRESP
                s->write(QByteArray("\xd0\x00", 2));
            }
        }
    }
    QTcpServer m_server;
    QStringList m_refused;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// What the broker or the library refuses is said on standard error, with the reason.
TEST_F(SubscriberFaults, RefusedConnectionsAndSubscriptionsAreLoggedWithTheReason) {
    struct Case { const char* what; QString mqid; QString brokerConf; bool refusingBroker; QStringList lines; };
    const QList<Case> cases = {
        {"subscription refused in SUBACK", "krt", QString(), true,
         {"the broker refused the subscription to /WL/krt/5", "(granted 0x80)"}},
        {"filter the library refuses", "a#b", QString(), false,
         {"subscription to /WL/a#b failed: Invalid", "subscription to /WL/a#b/5 failed: Invalid"}},
        {"connection refused in CONNACK", "krt", "allow_anonymous false", false,
         {"the broker refused the connection: Connection Refused: not authorised", "(CONNACK 5)"}},
        {"service word too long for a topic", QString(70000, QLatin1Char('x')), QString(), false,
         {"MQID has 70000 characters, more than 255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StderrCapture err;
        std::unique_ptr<RefusingBroker> refusing;
        int port = 0;
        if (c.refusingBroker) {
            refusing = std::make_unique<RefusingBroker>(QStringList{"/WL/krt/5"});
            port = refusing->Port();
        } else {
            m_broker = std::make_unique<TestBroker>(m_dir.path(), c.brokerConf);
            ASSERT_TRUE(m_broker->Start());
            port = m_broker->Port();
        }
        WriteIni(QStringLiteral("MQPORT=%1\nMQID=%2").arg(port).arg(c.mqid));
        MakeMainFrame();
        m_rec = static_cast<RecordingFrame*>(m_frame);
        Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>5</MBRNO></PKT>"), PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        for (const QString& line : c.lines)
            EXPECT_TRUE(WaitFor([&] { return err.Text().contains(line); }, 15000))
                << "missing: " << qPrintable(line) << "\n" << qPrintable(err.Text().left(2000));
        // A long topic is written shortened.
        for (const QString& l : err.Text().split('\n'))
            EXPECT_LT(l.size(), 400);
        delete m_frame;
        m_frame = nullptr;
        m_broker.reset();
    }
}

// Loopback of this network namespace up or down (needs the namespace's admin right).
bool SetLoopback(bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = short(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(fd);
    return ok;
}

// Established connections to the broker's port that are not the broker's own end.
int ClientSockets(int brokerPort) {
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    const QString port = QStringLiteral("%1").arg(brokerPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QStringList col = QString::fromLatin1(line).simplified().split(' ');
        if (col.size() > 3 && col[3] == "01" && col[2].endsWith(":" + port))
            ++n;
    }
    return n;
}

TEST_F(SubscriberFaults, DeadNetworkPathNoticedWithinSecondsAndSubscribedAgain) {
    {
        // The options the subscriber puts on its socket.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(SubscriberLiveness::Apply(fd));
        int v = 0;
        socklen_t len = sizeof v;
        getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &len);
        EXPECT_EQ(v, 1);
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
        EXPECT_EQ(v, SubscriberLiveness::kKeepIdleS);
        getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &v, &len);
        EXPECT_EQ(v, int(SubscriberLiveness::kUserTimeoutMs));
        close(fd);
        EXPECT_FALSE(SubscriberLiveness::Apply(-1));
    }
    if (!g_privateNet)
        GTEST_SKIP() << "no private network namespace (needs root): the dead path is not simulated";

    StartSubscriber(QString(), 5);
    ASSERT_TRUE(m_broker->Start());
    ASSERT_FALSE(PublishUntilEachReceived(kTopics, "up", 20000).contains(-1));
    ASSERT_EQ(ClientSockets(m_broker->Port()), 1);
    const int connects = m_broker->Count("New client connected");

    // The interface goes away: every packet of the open connection is lost, nothing is reset.
    // (A queue that drops on the way out would not do: the kernel takes a local drop for
    // congestion and keeps probing without counting.)
    ASSERT_TRUE(SetLoopback(false));
    QElapsedTimer t;
    t.start();
    const bool noticed = WaitFor([&] { return ClientSockets(m_broker->Port()) == 0; }, 20000);
    const qint64 noticedMs = t.elapsed();
    Spin(1500);   // a reconnect or two fails while the path is down
    ASSERT_TRUE(SetLoopback(true));
    std::printf("[figure] dead path noticed after %lld ms\n", noticedMs);
    EXPECT_TRUE(noticed) << "the subscriber still holds the dead connection";
    const QList<qint64> at = PublishUntilEachReceived(kTopics, "again", 15000);
    std::printf("[figure] after the path returned: /WL %lld ms, service %lld ms, member %lld ms\n",
                at[0], at[1], at[2]);
    EXPECT_FALSE(at.contains(-1));
    EXPECT_GT(m_broker->Count("New client connected"), connects);
}

// A listener whose accept queue is full: the kernel drops further SYNs without an answer, as
// a broker host that has gone off the network does.
class SilentPort {
public:
    explicit SilentPort(int port) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listener, 0) == 0;
        for (int i = 0; m_ok && i < 3; ++i) {
            const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(f);
        }
        QThread::msleep(200);
    }
    ~SilentPort() { Close(); }
    bool Ok() const { return m_ok; }
    void Close() {
        for (int f : m_fillers)
            close(f);
        m_fillers.clear();
        if (m_listener >= 0)
            close(m_listener);
        m_listener = -1;
    }

private:
    int m_listener = -1;
    bool m_ok = false;
    std::vector<int> m_fillers;
};

TEST_F(SubscriberFaults, BrokerHostSilentThenBackIsReachedWithinSeconds) {
    m_broker = std::make_unique<TestBroker>(m_dir.path());
    SilentPort silent(m_broker->Port());
    ASSERT_TRUE(silent.Ok());
    WriteIni(QStringLiteral("MQPORT=%1\nMQJITTER=0").arg(m_broker->Port()));
    MakeMainFrame();
    m_rec = static_cast<RecordingFrame*>(m_frame);
    Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>5</MBRNO></PKT>"), PacketOrigin::PageCommand());
    m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    // Connection attempts go unanswered for a while, as while the path is dead. Long enough
    // for the system's SYN retries to back off to half a minute and more.
    Spin(38000);
    silent.Close();
    ASSERT_TRUE(m_broker->Start());
    const QList<qint64> at = PublishUntilEachReceived(kTopics, "found", 60000);
    std::printf("[figure] broker host back after a silent outage: first alert after /WL %lld ms, "
                "service %lld ms, member %lld ms\n", at[0], at[1], at[2]);
    EXPECT_FALSE(at.contains(-1));
    // An attempt waits at most the user timeout for an answer, then the next one starts.
    for (qint64 ms : at)
        EXPECT_LT(ms, 2 * qint64(SubscriberLiveness::kUserTimeoutMs));
}

}  // namespace

int main(int argc, char** argv) {
    // As root, move into a network namespace of its own so the test can take loopback down
    // without touching the machine. Before any thread exists: every later thread inherits it.
    if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0)
        g_privateNet = SetLoopback(true);
    return RunMainFrameTests(argc, argv);
}
