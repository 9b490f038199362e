// The main frame against peers that misbehave: a trading program that stops answering, one
// that dies in the middle of a send, and copy-data messages carrying bad input.
#include "../mainframe/Fixture.h"
#include "support/StderrCapture.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "mainframe/Messages.h"
#include "platform/TimerSet.h"
#include "platform/WindowBus.h"
#include "widgets/NotiWnd.h"
#include "windows/BrowserFrame.h"
#include <QApplication>
#include <QFile>
#include <algorithm>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <thread>

#ifndef OTIDE_STANDIN
#define OTIDE_STANDIN ""
#endif

namespace {

constexpr quint64 kPacket = 33174;

// The longest pause between two ticks of a 10 ms heartbeat while fn runs from the event loop.
qint64 LongestUiGap(const std::function<void()>& fn) {
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.restart());
    });
    bool done = false;
    QTimer::singleShot(50, [&] { fn(); done = true; });
    since.start();
    beat.start();
    WaitFor([&] { return done; }, 30000);
    Spin(50);
    return longest;
}

class PeerFaults : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        if (!QFile::exists(QStringLiteral(OTIDE_STANDIN)))
            GTEST_SKIP() << "stand-in trading program not built";
        MakeMainFrame();
        Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>7</MBRNO><SE7T>0</SE7T><NTHS>1</NTHS></PKT>"),
               PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().KillTimer(MainTimer::TIMER_LOGIN);
    }
    void TearDown() override {
        if (m_peer.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_peer.processId()), SIGCONT);
            m_peer.kill();
            m_peer.waitForFinished(5000);
        }
        MainFrameTest::TearDown();
    }
    // The stand-in for instance 0.1, registered with the main frame.
    WindowHandle StartPeer() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("Q7T_STANDIN_LOG", m_dir.filePath("standin.log"));
        env.insert("Q7T_STANDIN_CTL", m_dir.filePath("standin.ctl"));
        env.insert("Q7T_STANDIN_INI", Settings::SettingsPath());
        m_peer.setProcessEnvironment(env);
        m_peer.start(QStringLiteral(OTIDE_STANDIN), {WindowBus::HandleText(m_frame->Handle()), "7", "0", "1"});
        WaitFor([&] { return !m_frame->Traders().Instances().isEmpty() && m_frame->Traders().Instances()[0].hWnd != 0; }, 15000);
        return m_frame->Traders().Instances().isEmpty() ? 0 : m_frame->Traders().Instances()[0].hWnd;
    }
    void Control(const QString& line) {
        QFile f(m_dir.filePath("standin.ctl"));
        f.open(QIODevice::Append);
        f.write(line.toUtf8() + "\n");
    }
    QString PeerLog() {
        QFile f(m_dir.filePath("standin.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    FakeBrowser* MainPage() {
        CMyBrowserFrame* page = m_frame->GetMainPageWindow();
        WaitForBrowser(page);
        return BrowserOf(page);
    }

    QProcess m_peer;
};

TEST_F(PeerFaults, StoppedTradingProgramDelaysCommandsOnlyByTheSendBound) {
    const WindowHandle peer = StartPeer();
    ASSERT_NE(peer, 0u);
    ASSERT_EQ(::kill(pid_t(m_peer.processId()), SIGSTOP), 0);

    // Host commands 41 and 42 from a page, and the tray menu's entry for the instance.
    const QList<QPair<const char*, std::function<void()>>> actions = {
        {"command 41", [&] { Packet("<PKT><GBN>9000</GBN><CMD>41</CMD><SEC>0</SEC><NTH>1</NTH></PKT>",
                                    PacketOrigin::PageCommand()); }},
        {"command 42", [&] { Packet("<PKT><GBN>9000</GBN><CMD>42</CMD><SEC>0</SEC><NTH>1</NTH></PKT>",
                                    PacketOrigin::PageCommand()); }},
        {"tray instance 0.1", [&] { m_frame->OnCommand(1001); }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        FakeBrowser* page = MainPage();
        ASSERT_TRUE(page);
        page->scripts.clear();
        QElapsedTimer t;
        const qint64 gap = LongestUiGap([&, act = action] {
            t.start();
            act();
            std::printf("[figure] %s to a stopped trading program returned after %lld ms\n", name, t.elapsed());
        });
        std::printf("[figure] %s: longest UI thread gap %lld ms\n", name, gap);
        EXPECT_LT(gap, WindowBus::kCallTimeoutMs + 1500);
        if (QByteArray(name) != "command 42") {   // the launcher pass after it went on
            EXPECT_TRUE(WaitFor([&] { return page->scripts.join("\n").contains("<GBN>902</GBN>"); }, 5000));
        }
    }
    CPacket p(5);
    p.AddValue("MSG", "x");
    QElapsedTimer t;
    t.start();
    m_frame->CopyData().Send(peer, p);
    std::printf("[figure] copy-data to a stopped trading program returned after %lld ms\n", t.elapsed());
    EXPECT_LT(t.elapsed(), WindowBus::kCallTimeoutMs + 1500);
}

TEST_F(PeerFaults, PeerKilledWhileACopyDataIsInFlightCountsAsZero) {
    const WindowHandle peer = StartPeer();
    ASSERT_NE(peer, 0u);
    Control("hang 20");
    ASSERT_TRUE(WaitFor([&] { return PeerLog().contains("\"hang\""); }, 5000));
    const pid_t pid = pid_t(m_peer.processId());
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::kill(pid, SIGKILL);
    });
    CPacket p(5);
    p.AddValue("MSG", "in flight");
    QElapsedTimer t;
    t.start();
    m_frame->CopyData().Send(peer, p);
    const qint64 took = t.elapsed();
    killer.join();
    std::printf("[figure] copy-data to a peer killed mid-call answered 0 after %lld ms\n", took);
    EXPECT_LT(took, WindowBus::kCallTimeoutMs + 1500);
    EXPECT_TRUE(WaitFor([&] { return !WindowBus::IsWindow(peer); }, 5000));
    // The next launcher pass finds the dead window and goes on.
    FakeBrowser* page = MainPage();
    ASSERT_TRUE(page);
    m_frame->Timers().Fire(MainTimer::TIMER_LAUNCH);
    EXPECT_TRUE(WaitFor([&] { return page->scripts.join("\n").contains("<Q7T>NO</Q7T>"); }, 5000));
}

QByteArray Big(int n) { return QByteArray(n, 'A'); }

enum class Effect { Page, Notice, Refused };
struct BadInput { const char* name; QByteArray data; Effect effect; };

// Bad copy-data, both straight into the handler and over the bus from another connection.
TEST_F(PeerFaults, BadCopyDataNeverCrashesAndThePageStillWorks) {
    const QList<BadInput> cases = {
        // Above the size bound: refused, with a line.
        {"1 MB packet", "<PKT><GBN>5</GBN><MSG>" + Big(1 << 20) + "</MSG></PKT>", Effect::Refused},
        {"1 MB alert", "<PKT><GBN>2005</GBN><TIT>" + Big(1 << 20) + "</TIT><CON>x</CON></PKT>", Effect::Refused},
        {"alert at the bound", "<PKT><GBN>2005</GBN><TIT>" + Big(256 * 1024 - 40) + "</TIT></PKT>", Effect::Notice},
        {"packet just above it", "<PKT><GBN>5</GBN><MSG>" + Big(256 * 1024) + "</MSG></PKT>", Effect::Refused},
        {"invalid lead bytes", QByteArray("\xff\xfe\x80<PKT><GBN>5</GBN><M>\xc3\x28\x80\x81</M></PKT>"), Effect::Page},
        {"code page 949", QByteArray("<PKT><GBN>5</GBN><MSG>\xc1\xd6\xb9\xae</MSG></PKT>"), Effect::Page},
        {"cut inside a character", QByteArray("<PKT><GBN>5</GBN><MSG>\xc1"), Effect::Page},
        {"no end tag", "<PKT><GBN>5</GBN><MSG>open", Effect::Page},
        {"end tag only", "</PKT></PKT><PKT>", Effect::Page},
        {"zero bytes inside", QByteArray("<PKT><GBN>5</GBN>\0\0garbage", 25), Effect::Page},
        {"empty", QByteArray(), Effect::Page},
        {"deep nesting", QByteArray("<PKT>").repeated(20000) + "<GBN>5</GBN>", Effect::Page},
    };
    FakeBrowser* page = MainPage();
    ASSERT_TRUE(page);
    // The launcher reports the instance state (kind 902) on its own ticks; on a slow machine
    // one lands in the middle of a case, so only the other scripts are this test's deliveries.
    auto deliveries = [page] {
        int n = 0;
        for (const QString& s : page->scripts)
            n += s.contains(QLatin1String("<GBN>902</GBN>")) ? 0 : 1;
        return n;
    };

    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "h11-bad-peer");
    ASSERT_TRUE(peer.isConnected());
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture err;
        const int before = deliveries();
        const int notiBefore = NotiWindows().size();
        EXPECT_EQ(m_frame->CopyData().Receive(kPacket, c.data), 0);
        QDBusMessage msg = QDBusMessage::createMethodCall(WindowBus::HandleBusName(m_frame->Handle()),
                                                          WindowBus::kObjectPath, WindowBus::kService,
                                                          "CopyData");
        msg << quint64(0) << kPacket << c.data;
        QDBusPendingCall call = peer.asyncCall(msg, 10000);
        ASSERT_TRUE(WaitFor([&] { return call.isFinished(); }, 15000));
        const QDBusMessage reply = call.reply();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments().value(0).toLongLong(), 0);
        if (c.effect == Effect::Notice) {
            EXPECT_EQ(NotiWindows().size(), notiBefore + 2);
        } else if (c.effect == Effect::Page) {
            EXPECT_TRUE(WaitFor([&] { return deliveries() == before + 2; })) << deliveries() - before;
        } else {
            EXPECT_EQ(NotiWindows().size(), notiBefore);
            EXPECT_EQ(deliveries(), before);
            EXPECT_EQ(err.Text().count("copy-data: refused a packet of"), 2) << qPrintable(err.Text());
        }
        for (CNotiWnd* w : NotiWindows())
            delete w;
    }
    // Another data kind is no packet; a good packet afterwards still reaches the page.
    const int before = deliveries();
    EXPECT_EQ(m_frame->CopyData().Receive(1234, "<PKT><GBN>5</GBN></PKT>"), 0);
    EXPECT_EQ(deliveries(), before);
    CPacket good(5);
    good.AddValue("MSG", QStringLiteral("주문 확인"));
    EXPECT_EQ(m_frame->CopyData().Receive(kPacket, good.ToAnsi()), 0);
    ASSERT_TRUE(WaitFor([&] { return deliveries() == before + 1; }));
    EXPECT_TRUE(page->scripts.last().contains(QStringLiteral("주문 확인")));
    QDBusConnection::disconnectFromBus("h11-bad-peer");
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}

// A local peer floods the main frame with big copy-data over the bus: every packet is
// refused with a counted line, the process does not grow with them, and a good one after
// still reaches the page.
TEST_F(PeerFaults, CopyDataFloodOverTheBusIsRefusedAndMemoryStaysBounded) {
    FakeBrowser* page = MainPage();
    ASSERT_TRUE(page);
    // The flooder lives in this process too: what its own messages left free goes back to
    // the system first, so only what the main frame keeps is counted.
    auto rssMb = [] {
        ::malloc_trim(0);
        QFile f("/proc/self/statm");
        if (!f.open(QIODevice::ReadOnly))
            return qint64(0);
        return f.readAll().split(' ').value(1).toLongLong() * 4096 / (1024 * 1024);
    };
    QDBusConnection flooder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "copydata-flooder");
    ASSERT_TRUE(flooder.isConnected());
    StderrCapture err;
    const qint64 before = rssMb();
    constexpr int kFlood = 40;
    const QByteArray big = "<PKT><GBN>5</GBN><MSG>" + Big(10 << 20) + "</MSG></PKT>";
    // The flooder is in this process too: a few calls out at a time keep its own buffers out
    // of what is measured.
    for (int i = 0; i < kFlood; i += 4) {
        QList<QDBusPendingCall> calls;
        for (int j = i; j < i + 4 && j < kFlood; ++j) {
            QDBusMessage msg = QDBusMessage::createMethodCall(WindowBus::HandleBusName(m_frame->Handle()),
                                                              WindowBus::kObjectPath, WindowBus::kService, "CopyData");
            msg << quint64(0) << kPacket << big;
            calls << flooder.asyncCall(msg, 60000);
        }
        ASSERT_TRUE(WaitFor([&] {
            return std::all_of(calls.begin(), calls.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
        }, 120000));
    }
    const qint64 grown = rssMb() - before;
    std::printf("[figure] %d copy-data packets of 10 MB over the bus: the process grew by %lld MB\n", kFlood,
                static_cast<long long>(grown));
    EXPECT_EQ(err.Text().count("copy-data: refused a packet of"), kFlood);
    EXPECT_LT(grown, 200);
    const int scripts = page->scripts.size();
    CPacket good(5);
    good.AddValue("MSG", QStringLiteral("after the flood"));
    QDBusMessage msg = QDBusMessage::createMethodCall(WindowBus::HandleBusName(m_frame->Handle()),
                                                      WindowBus::kObjectPath, WindowBus::kService, "CopyData");
    msg << quint64(0) << kPacket << good.ToAnsi();
    flooder.asyncCall(msg, 10000);
    EXPECT_TRUE(WaitFor([&] { return page->scripts.mid(scripts).join("\n").contains("after the flood"); }, 15000));
    QDBusConnection::disconnectFromBus("copydata-flooder");
}
