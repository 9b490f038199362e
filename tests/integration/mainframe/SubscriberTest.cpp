// The alert subscriber against a real mosquitto broker on a free loopback port.
#include "Fixture.h"
#include "support/StderrCapture.h"
#include "support/TestBroker.h"
#include "mainframe/Messages.h"
#include "platform/TimerSet.h"
#include "mainframe/Subscriber.h"
#include "core/Settings.h"
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <mutex>
#include <thread>

namespace {

struct Received { QString text; int code; bool window; };

// Records what the subscriber hands over; everything else goes to the real dispatcher.
class RecordingFrame : public CMainFrame {
public:
    QVector<Received> alerts;
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        if (origin.IsAlert()) {
            alerts.push_back({packet.GetText(), origin.code(), origin.IsWindow()});
            return;
        }
        CMainFrame::OnPacket(packet, origin);
    }
    int Count(const QString& needle) const {
        int n = 0;
        for (const Received& r : alerts)
            n += r.text.contains(needle) ? 1 : 0;
        return n;
    }
};

using Broker = TestBroker;

class Subscriber : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        m_broker = std::make_unique<Broker>(m_dir.path());
        WriteIni(QStringLiteral("MQPORT=%1").arg(m_broker->Port()));
        MakeMainFrame();
        m_rec = static_cast<RecordingFrame*>(m_frame);
    }
    void TearDown() override {
        MainFrameTest::TearDown();
        m_broker.reset();
    }
    CMainFrame* MakeFrame() override { return new RecordingFrame(); }
    void LogIn(int member) {
        Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>%1</MBRNO></PKT>").arg(member), PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
    }
    // Publishes until the subscriber has handed the message over (it may not be subscribed yet).
    bool PublishUntilReceived(const QString& topic, const QString& marker, int timeoutMs = 20000) {
        const QString payload = QStringLiteral("<PKT><GBN>2005</GBN><N>%1</N></PKT>").arg(marker);
        return WaitFor([&] {
            if (m_rec->Count(marker) > 0)
                return true;
            m_broker->Publish(topic, payload);
            return WaitFor([&] { return m_rec->Count(marker) > 0; }, 300);
        }, timeoutMs);
    }

    std::unique_ptr<Broker> m_broker;
    RecordingFrame* m_rec = nullptr;
};

TEST_F(Subscriber, MemberAndServiceTopicsReachTheDispatcher) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(8);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(m_frame->SubscriberStarted());

    // Another member's topic is not subscribed; the member's own arrives with origin 1.
    ASSERT_TRUE(WaitFor([&] {
        m_broker->Publish("/WL/krt/7", "<PKT><GBN>2005</GBN><N>seven</N></PKT>");
        m_broker->Publish("/WL/krt/8", "<PKT><GBN>2005</GBN><N>eight</N></PKT>");
        return WaitFor([&] { return m_rec->Count("eight") > 0; }, 300);
    }, 20000));
    EXPECT_EQ(m_rec->Count("seven"), 0);
    EXPECT_EQ(m_rec->alerts.first().code, 1);
    EXPECT_FALSE(m_rec->alerts.first().window);
    EXPECT_TRUE(PublishUntilReceived("/WL/krt", "service"));
    EXPECT_EQ(m_rec->Count("seven"), 0);
    EXPECT_TRUE(m_dialogs.messages.isEmpty());

    // The common topic opens a box; alerts go on being handled while it is open.
    bool duringBox = false;
    m_dialogs.onMessage = [&](const QString&) {
        m_broker->Publish("/WL/krt/8", "<PKT><GBN>2005</GBN><N>queued</N></PKT>");
        duringBox = WaitFor([&] { return m_rec->Count("queued") == 1; }, 15000);
    };
    m_broker->Publish("/WL", "<PKT><T>hello 5%</T></PKT>");
    ASSERT_TRUE(WaitFor([&] { return !m_dialogs.messages.isEmpty(); }, 10000));
    EXPECT_EQ(m_dialogs.messages.first(), "<PKT><T>hello 5%</T></PKT>");
    EXPECT_TRUE(duringBox);
    m_dialogs.onMessage = nullptr;

    // The broker goes away and comes back: the subscriber reconnects and subscribes again.
    m_broker->Stop();
    Spin(1500);
    ASSERT_TRUE(m_broker->Start());
    EXPECT_TRUE(PublishUntilReceived("/WL/krt/8", "after-restart", 30000));
}

// The client asks the broker for a keep-alive of one minute, as the broker's log of the
// connection shows.
TEST_F(Subscriber, ConnectsWithAOneMinuteKeepAlive) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(8);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/8", "connected"));
    const QString log = m_broker->Log();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("New client connected .*, k60\\)"))))
        << qPrintable(log);
}

// A broker message above the bound is refused with a line; one below it is handed over.
TEST_F(Subscriber, MessagesAboveTheSizeBoundAreRefused) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(6);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/6", "small"));
    StderrCapture err;
    const int bound = SubscriberLimits::kMaxPayloadBytes;
    auto alert = [](const char* marker, int size) {
        QByteArray a = QByteArray("<PKT><GBN>2005</GBN><N>") + marker + "</N><P>";
        const QByteArray tail("</P></PKT>");
        return a + QByteArray(size - a.size() - tail.size(), 'x') + tail;
    };
    ASSERT_EQ(alert("m", bound + 1).size(), bound + 1);
    m_broker->Publish("/WL/krt/6", alert("over", bound + 1));
    m_broker->Publish("/WL/krt/6", alert("at-bound", bound));
    ASSERT_TRUE(WaitFor([&] { return m_rec->Count("at-bound") == 1; }, 15000));
    EXPECT_EQ(m_rec->Count("over"), 0);
    EXPECT_TRUE(err.Text().contains(QStringLiteral("refused a message of %1 bytes on /WL/krt/6").arg(bound + 1)))
        << qPrintable(err.Text());
}

// Log in, log in again as another member (the page reloaded and showed its form): from then
// on the new member's topics are subscribed and the old member's are not.
TEST_F(Subscriber, EachLogInSubscribesItsOwnMember) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(8);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/8", "first-login"));

    LogIn(9);
    EXPECT_TRUE(m_frame->WaitSubscriberFinished(10000)) << "the log-in stops the old subscriber";
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    EXPECT_TRUE(PublishUntilReceived("/WL/krt/9", "second-login"));
    EXPECT_TRUE(PublishUntilReceived("/WL/krt", "service-again"));
    EXPECT_TRUE(WaitFor([] { return SubscriberThread::Alive() == 1; }, 10000));

    // The old member's alert is published first; once a later one of the new member has
    // arrived over the same connection, the old one would have too.
    m_broker->Publish("/WL/krt/8", "<PKT><GBN>2005</GBN><N>old-member</N></PKT>");
    EXPECT_TRUE(PublishUntilReceived("/WL/krt/9", "after-old"));
    EXPECT_EQ(m_rec->Count("old-member"), 0);

    // The common topic too.
    EXPECT_TRUE(WaitFor([&] {
        m_broker->Publish("/WL", "<PKT><T>common-again</T></PKT>");
        return WaitFor([&] { return m_dialogs.messages.join(' ').contains("common-again"); }, 300);
    }, 20000));
}

// A common-topic box the user leaves open: keep-alives go on (a short keep-alive here, so
// the broker would drop a silent client within seconds) and every alert meanwhile arrives,
// in order.
TEST_F(Subscriber, OpenCommonTopicBoxHoldsNeitherKeepAlivesNorAlerts) {
    ASSERT_TRUE(m_broker->Start());
    SubscriberConfig config;
    config.mqid = QStringLiteral("krt");
    config.host = QStringLiteral("127.0.0.1");
    config.port = m_broker->Port();
    config.memberNo = 4;
    config.keepAliveS = 5;
    SubscriberThread sub(m_frame, config);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/4", "before-box"));

    int pingsInBox = 0, sent = 0;
    m_dialogs.onMessage = [&](const QString&) {
        const int pings = m_broker->Count("Received PINGREQ");
        // Open for three keep-alive periods and more, one alert after another meanwhile.
        WaitFor([&] {
            if (m_rec->Count(QStringLiteral("during-%1<").arg(sent - 1)) == 1 || sent == 0)
                m_broker->Publish("/WL/krt/4", QStringLiteral("<PKT><GBN>2005</GBN><N>during-%1</N></PKT>").arg(sent++));
            pingsInBox = m_broker->Count("Received PINGREQ") - pings;
            return pingsInBox >= 3;
        }, 60000);
        WaitFor([&] { return m_rec->Count(QStringLiteral("during-%1<").arg(sent - 1)) == 1; }, 10000);
    };
    m_broker->Publish("/WL", "<PKT><T>open</T></PKT>");
    ASSERT_TRUE(WaitFor([&] { return !m_dialogs.messages.isEmpty(); }, 10000));
    m_dialogs.onMessage = nullptr;

    EXPECT_GE(pingsInBox, 3) << "no keep-alive while the box was open";
    EXPECT_FALSE(m_broker->Log().contains("exceeded timeout"));
    ASSERT_GT(sent, 1);
    QStringList during;
    for (const Received& r : m_rec->alerts)
        if (r.text.contains("during-"))
            during << r.text;
    ASSERT_EQ(during.size(), sent) << "alerts lost while the box was open";
    for (int i = 0; i < sent; ++i)
        EXPECT_TRUE(during[i].contains(QStringLiteral("during-%1<").arg(i))) << "out of order at " << i;
    EXPECT_TRUE(PublishUntilReceived("/WL/krt/4", "after-box"));
}

// A CA and server certificates made with openssl for a test: one for the name the client
// connects to, one for another name, one from a CA the client does not trust.
class TestCerts {
public:
    explicit TestCerts(const QString& dir) : m_dir(dir) {
        m_ok = Ca("ca", "Orvalis test CA") && Ca("other-ca", "Some other CA") &&
               Server("good", "ca", "127.0.0.1", "DNS:127.0.0.1,IP:127.0.0.1") &&
               Server("wrong-host", "ca", "other.invalid", "DNS:other.invalid") &&
               Server("untrusted", "other-ca", "127.0.0.1", "DNS:127.0.0.1,IP:127.0.0.1");
    }
    bool Ok() const { return m_ok; }
    QString Path(const QString& name) const { return m_dir + "/" + name; }
    // mosquitto.conf lines of a TLS listener with the named server certificate.
    QString ListenerConf(const QString& server) const {
        return QStringLiteral("allow_anonymous true\ncafile %1\ncertfile %2\nkeyfile %3\n")
            .arg(Path("ca.pem"), Path(server + ".pem"), Path(server + ".key"));
    }

private:
    bool Run(const QStringList& args) const {
        QProcess p;
        p.setWorkingDirectory(m_dir);
        p.start("openssl", args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool Ca(const QString& name, const QString& cn) const {
        return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + cn});
    }
    bool Server(const QString& name, const QString& ca, const QString& cn, const QString& san) const {
        QFile ext(Path(name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write(("subjectAltName=" + san + "\n").toUtf8());
        ext.close();
        return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn}) &&
               Run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
    }
    QString m_dir;
    bool m_ok = false;
};

TEST_F(Subscriber, TlsSettingsAndDefaults) {
    struct Case { const char* ini; bool tls; int port; const char* caFile; bool said = false; };
    const Case cases[] = {
        {"", false, 1883, ""},
        {"MQTLS=1", true, 8883, ""},
        {"MQTLS=1\nMQPORT=9999\nMQCAFILE=/etc/otide/ca.pem", true, 9999, "/etc/otide/ca.pem"},
        {"MQTLS=0\nMQCAFILE=/x.pem", false, 1883, "/x.pem"},
        {"MQTLS=true", true, 8883, ""},
        {"MQTLS=\"Yes\"", true, 8883, ""},
        {"MQTLS=OFF", false, 1883, ""},
        {"MQTLS=", false, 1883, ""},
        // A typo is never plain text.
        {"MQTLS=ture", true, 8883, "", true},
        {"MQTLS=2", true, 8883, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        StderrCapture err;
        const QString path = m_dir.filePath("tls.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[VEXTA]\n") + c.ini + "\n");
        f.close();
        const QString before = Settings::SettingsPath();
        Settings::SetPath(path);
        const SubscriberConfig config = ReadSubscriberConfig(3);
        Settings::SetPath(before);
        EXPECT_EQ(config.tls, c.tls);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.caFile, QString::fromLatin1(c.caFile));
        EXPECT_EQ(config.caPath, "/etc/ssl/certs");   // the system's store when no file is named
        EXPECT_EQ(err.Text().contains("is not an on/off word"), c.said) << qPrintable(err.Text());
    }
}

// Alerts over TLS from a broker whose certificate the CA vouches for and names the host; a
// certificate for another host name, or from a CA the client does not trust, is refused with
// a line, and the subscriber never falls back to plain text.
TEST_F(Subscriber, TlsBrokerCertificateAndHostNameAreChecked) {
    TestCerts certs(m_dir.path());
    ASSERT_TRUE(certs.Ok()) << "openssl could not make the test certificates";
    // TLS is turned on by each of the usual words, in any case.
    struct Case { const char* server; bool accepted; const char* line; const char* on; };
    const Case cases[] = {
        {"good", true, nullptr, "true"},
        {"wrong-host", false, "host name verification failed", "yes"},
        {"untrusted", false, "certificate verify failed", "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        StderrCapture err;
        const QString brokerDir = m_dir.filePath(QStringLiteral("broker-%1").arg(c.server));
        ASSERT_TRUE(QDir().mkpath(brokerDir));
        TestBroker broker(brokerDir, certs.ListenerConf(c.server));
        broker.publishArgs = {"--cafile", certs.Path(c.server == QLatin1String("untrusted") ? "other-ca.pem" : "ca.pem"),
                              "--insecure"};
        ASSERT_TRUE(broker.Start());
        WriteIni(QStringLiteral("MQPORT=%1\nMQTLS=%3\nMQCAFILE=%2").arg(broker.Port()).arg(certs.Path("ca.pem"))
                     .arg(QLatin1String(c.on)));
        delete m_frame;
        MakeMainFrame();
        m_rec = static_cast<RecordingFrame*>(m_frame);
        LogIn(5);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        if (c.accepted) {
            for (const char* topic : {"/WL/krt/5", "/WL/krt"}) {
                const QString marker = QStringLiteral("tls-%1").arg(QString::fromLatin1(topic).size());
                EXPECT_TRUE(WaitFor([&] {
                    broker.Publish(topic, QStringLiteral("<PKT><GBN>2005</GBN><N>%1</N></PKT>").arg(marker));
                    return WaitFor([&] { return m_rec->Count(marker) > 0; }, 300);
                }, 20000)) << topic;
            }
        } else {
            // The library logs the reason and its summary as two lines; wait for both.
            EXPECT_TRUE(WaitFor([&] {
                const QString text = err.Text();
                return text.contains(QLatin1String(c.line)) && text.contains(QLatin1String("A TLS error occurred"));
            }, 20000)) << qPrintable(err.Text());
            // The broker saw handshakes, never an MQTT session.
            EXPECT_TRUE(WaitFor([&] { return broker.Count("New connection from") >= 2; }, 20000));
            EXPECT_EQ(broker.Count("Received SUBSCRIBE"), 0);
            EXPECT_EQ(broker.Count("New client connected"), 0);
        }
        delete m_frame;
        m_frame = nullptr;
    }
    // A CA file that cannot be read: no connection at all, said once.
    StderrCapture err;
    WriteIni(QStringLiteral("MQPORT=1\nMQTLS=1\nMQCAFILE=%1").arg(m_dir.filePath("missing.pem")));
    MakeMainFrame();
    m_rec = static_cast<RecordingFrame*>(m_frame);
    LogIn(5);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    EXPECT_TRUE(m_frame->WaitSubscriberFinished(10000));
    EXPECT_TRUE(err.Text().contains("TLS cannot be set up with the CA file")) << qPrintable(err.Text());
}

// A broker restart, and a broker that is not up yet at log-in: over TLS the first alert after
// the broker listens again arrives as soon as over plain TCP (the TLS handshake used to wait
// for the keep-alive, a minute). The spread is off here (MQJITTER=0), so the pause is the
// fixed second and the deadline measures the connection, not the dice. Failed attempts are
// said on standard error, not in silence.
TEST_F(Subscriber, TlsReconnectsAsFastAsPlainTcp) {
    TestCerts certs(m_dir.path());
    ASSERT_TRUE(certs.Ok()) << "openssl could not make the test certificates";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain TCP");
        StderrCapture err;
        const QString brokerDir = m_dir.filePath(tls ? "tls-restart" : "plain-restart");
        ASSERT_TRUE(QDir().mkpath(brokerDir));
        TestBroker broker(brokerDir, tls ? certs.ListenerConf("good") : QString());
        if (tls)
            broker.publishArgs = {"--cafile", certs.Path("ca.pem")};
        WriteIni(QStringLiteral("MQPORT=%1\nMQTLS=%2\nMQCAFILE=%3\nMQJITTER=0")
                     .arg(broker.Port()).arg(tls ? 1 : 0).arg(certs.Path("ca.pem")));
        delete m_frame;
        MakeMainFrame();
        m_rec = static_cast<RecordingFrame*>(m_frame);
        LogIn(5);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        // Not up at log-in: attempts fail against the closed port, and say so.
        EXPECT_TRUE(WaitFor([&] { return err.Text().contains("cannot connect to the broker: Connection refused"); },
                            10000)) << qPrintable(err.Text());
        Spin(1500);
        auto firstAlertAfterUp = [&](const QString& marker) {
            QElapsedTimer sinceUp;
            sinceUp.start();
            const bool got = WaitFor([&] {
                broker.Publish("/WL/krt/5", QStringLiteral("<PKT><GBN>2005</GBN><N>%1</N></PKT>").arg(marker));
                return WaitFor([&] { return m_rec->Count(marker) > 0; }, 100);
            }, 3000);
            return got ? sinceUp.elapsed() : -1;
        };
        ASSERT_TRUE(broker.Start());
        const qint64 atStart = firstAlertAfterUp(tls ? "tls-first" : "plain-first");
        // A restart with a live connection.
        broker.Kill();
        Spin(300);
        ASSERT_TRUE(broker.Start());
        const qint64 afterRestart = firstAlertAfterUp(tls ? "tls-again" : "plain-again");
        std::printf("[figure] %s: first alert %lld ms after the broker listened at log-in, %lld ms after a restart\n",
                    tls ? "TLS" : "plain TCP", atStart, afterRestart);
        EXPECT_GE(atStart, 0) << "no alert within 3 s of the broker listening";
        EXPECT_GE(afterRestart, 0) << "no alert within 3 s of the broker listening again";
        EXPECT_TRUE(err.Text().contains("connected after")) << qPrintable(err.Text());
        // One line per kind of failure, not one per attempt.
        EXPECT_EQ(err.Text().count("subscriber: cannot connect to the broker: Connection refused\n"), 1)
            << qPrintable(err.Text());
        delete m_frame;
        m_frame = nullptr;
    }
}

// Polls pred without running the UI thread's events.
bool PollWithoutEvents(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

QStringList g_delivered;   // what any recording frame was handed, also after it is gone

class DeliveryLog : public RecordingFrame {
public:
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        g_delivered << packet.GetText();
        RecordingFrame::OnPacket(packet, origin);
    }
};

class SubscriberExit : public Subscriber {
protected:
    CMainFrame* MakeFrame() override { return new DeliveryLog(); }
};

TEST_F(SubscriberExit, FrameGoesWhileAHandOverIsPending) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(3);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/3", "first"));
    ASSERT_TRUE(WaitFor([] { return SubscriberThread::Alive() == 1; }, 10000));

    // The thread posts the next hand-over and waits; the UI thread does not serve it before
    // the frame is destroyed. Destruction must release the thread and never deliver.
    g_delivered.clear();
    m_broker->Publish("/WL/krt/3", "<PKT><GBN>2005</GBN><N>pending</N></PKT>");
    const SubscriberThread* sub = m_frame->Subscriber();
    ASSERT_TRUE(PollWithoutEvents([&] { return sub->PendingHandOvers() == 1; }, 20000));
    delete m_frame;
    m_frame = nullptr;
    EXPECT_TRUE(WaitFor([] { return SubscriberThread::Alive() == 0; }, 15000)) << "the thread still runs";
    Spin(200);   // the dropped call would run here if it had been kept
    EXPECT_TRUE(g_delivered.isEmpty()) << qPrintable(g_delivered.join('\n'));
}

// A broker that accepts the connection and never answers, and one that is not there: the
// frame's destruction ends the subscriber, which makes no further attempt.
TEST_F(SubscriberExit, UnreachableBrokerDoesNotHoldTheExit) {
    for (const bool accepts : {true, false}) {
        QTcpServer silent;
        int connections = 0;
        if (accepts) {
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, m_broker->Port()));
            QObject::connect(&silent, &QTcpServer::newConnection, [&] {
                while (silent.hasPendingConnections()) {
                    silent.nextPendingConnection()->setParent(&silent);
                    ++connections;
                }
            });
        }
        if (!m_frame) {
            MakeMainFrame();
            m_rec = static_cast<RecordingFrame*>(m_frame);
        }
        LogIn(1);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        ASSERT_TRUE(WaitFor([] { return SubscriberThread::Alive() == 1; }, 10000));
        if (accepts) {
            ASSERT_TRUE(WaitFor([&] { return connections > 0; }, 10000));
        }
        delete m_frame;
        m_frame = nullptr;
        EXPECT_TRUE(WaitFor([] { return SubscriberThread::Alive() == 0; }, 15000))
            << "the subscriber goes on after the exit" << (accepts ? " (silent broker)" : " (no broker)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}
