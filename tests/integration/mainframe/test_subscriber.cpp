// The alert subscriber against a real mosquitto broker on a free loopback port.
#include "Fixture.h"
#include "support/TestBroker.h"
#include "mainframe/Messages.h"
#include "platform/TimerSet.h"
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
        if (!origin.IsWindow() && origin.code() == 1) {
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

    // The common topic opens a box; nothing else is handled until it is closed.
    int duringBox = -1;
    m_dialogs.onMessage = [&](const QString&) {
        m_broker->Publish("/WL/krt/8", "<PKT><GBN>2005</GBN><N>queued</N></PKT>");
        Spin(1500);
        duringBox = m_rec->Count("queued");
    };
    m_broker->Publish("/WL", "<PKT><T>hello 5%</T></PKT>");
    ASSERT_TRUE(WaitFor([&] { return !m_dialogs.messages.isEmpty(); }, 10000));
    EXPECT_EQ(m_dialogs.messages.first(), "<PKT><T>hello 5%</T></PKT>");
    EXPECT_EQ(duringBox, 0);
    EXPECT_TRUE(WaitFor([&] { return m_rec->Count("queued") == 1; }, 10000));
    m_dialogs.onMessage = nullptr;

    // The broker goes away and comes back: the subscriber reconnects and subscribes again.
    m_broker->Stop();
    Spin(1500);
    ASSERT_TRUE(m_broker->Start());
    EXPECT_TRUE(PublishUntilReceived("/WL/krt/8", "after-restart", 30000));

    // A second log-in ends the loop for good.
    LogIn(8);
    EXPECT_TRUE(m_frame->WaitSubscriberFinished(10000));
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    const int before = m_rec->alerts.size();
    m_broker->Publish("/WL/krt/8", "<PKT><GBN>2005</GBN><N>late</N></PKT>");
    Spin(1000);
    EXPECT_EQ(m_rec->alerts.size(), before);
}

TEST_F(Subscriber, FrameGoesWhileAHandOverIsPending) {
    ASSERT_TRUE(m_broker->Start());
    LogIn(3);
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishUntilReceived("/WL/krt/3", "first"));

    // The thread posts the next hand-over and waits; the UI thread does not serve it before
    // the frame is destroyed. Destruction must release the thread and never deliver.
    m_broker->Publish("/WL/krt/3", "<PKT><GBN>2005</GBN><N>pending</N></PKT>");
    QThread::msleep(1500);
    delete m_frame;
    m_frame = nullptr;
    Spin(500);
    EXPECT_FALSE(g_bSubscriberRun.load());
    SUCCEED() << "no crash, no hang";
}

TEST_F(Subscriber, UnreachableBrokerDoesNotHoldTheExit) {
    LogIn(1);   // the broker is never started
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    Spin(1500);
    delete m_frame;
    m_frame = nullptr;
    Spin(100);
    EXPECT_FALSE(g_bSubscriberRun.load());
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}
