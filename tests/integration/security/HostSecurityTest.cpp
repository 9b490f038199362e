// The main frame against outside senders: alerts from the broker (origin 1), peers on the
// window bus, and page addresses handed to the desktop. Browsers are fakes; peers are bus
// connections of this test; programs are small scripts that log their arguments.
#include "Fixture.h"
#include "UrlCatcher.h"
#include "core/Settings.h"
#include "mainframe/Messages.h"
#include "platform/Dialogs.h"
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "widgets/NotiWnd.h"
#include "widgets/TrayIcon.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Drives one main frame with the same commands from different senders and checks which effects
// follow. The base fixture builds the frame, a small script that logs its arguments and one
// registered trader window; tests then feed packets with a chosen PacketOrigin, or call the
// frame's bus object over a second session-bus connection. Results are read from shared state:
// settings, timers, the frame registry, the trader's command list and the log file. Checks that
// something did not happen first let events run or wait for something sent later, since work
// arrives through the event loop. The dialog tests swap in the real message boxes and put the
// fixture's fake back afterwards.
constexpr unsigned kWmClose = 16;

// A trading-program window on the bus that counts the commands it gets.
struct TraderWindow : BusWindowHandler {
    QList<quint64> commands;
    // Declared after commands so it is destroyed first: the list still exists while the bus
    // window, which holds a pointer to this handler, goes away.
    std::unique_ptr<BusWindow> bus;
    TraderWindow() {
        bus = std::make_unique<BusWindow>(this, QStringLiteral("Q7TClass"));
        EXPECT_TRUE(bus->Publish(QStringLiteral("Q7T TRADER(0.1)")));
    }
    qint64 BusSendMessage(uint message, quint64 w, quint64) override {
        if (message == Msg::WM_TRADER_COMMAND)
            commands << w;
        return 0;
    }
    qint64 BusCopyData(quint64, quint64, const QByteArray&) override { return 0; }
};

// A file that cannot be opened reads as an empty string, so a test may poll the log before the
// script has created it.
QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The accessors are public because the lambdas in kRefused are not members and reach the fixture
// only through a reference.
class Hostile : public MainFrameTest {
public:
    TraderWindow& Trader() { return m_trader; }
    CMainFrame* Frame() { return m_frame; }

protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        MakeMainFrame();
        // A program a page may start: appends its arguments to a log.
        QFile f(m_dir.filePath("prog.sh"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // printf repeats its format for each argument, giving one line per argument, and ">>"
        // keeps the lines of earlier runs, so two starts in one test can be told apart by their
        // text.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(Log()).toUtf8());
        // Closing flushes the script and gives up the write handle; Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        // One registered trading-program instance (0, 1).
        Packet("<PKT><GBN>1</GBN><MBRNO>7</MBRNO><SE7T>0</SE7T><NTHS>1</NTHS></PKT>", PacketOrigin::PageCommand());
        // With both timers stopped, neither can fire while a test spins the event loop, and the
        // trader registered by hand below stays the only one.
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().KillTimer(MainTimer::TIMER_LOGIN);
        m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 1, m_trader.bus->Handle());
        // The refusal cases compare against exactly one instance, so a different start would make
        // their results meaningless.
        ASSERT_EQ(m_frame->Traders().Instances().size(), 1);
    }
    void TearDown() override {
        // The page half of the force-end and forget cases may leave this timer running; it is
        // stopped before the base fixture takes things down.
        m_frame->Timers().KillTimer(MainTimer::TIMER_KILLTRADER);
        QFile::remove(AutostartDir() + "/TALVEX.desktop");
        MainFrameTest::TearDown();
    }
    QString Log() const { return m_dir.filePath("prog.log"); }
    QString RunPacket(const QString& param) const {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the folder path
        // would not be replaced. The parameter goes in unescaped and must not contain markup.
        return QStringLiteral("<PKT><GBN>9000</GBN><CMD>6</CMD><PATH>%1</PATH><EXEFILE>prog.sh</EXEFILE>"
                              "<PARAM>%2</PARAM></PKT>").arg(m_dir.path(), param);
    }

    // Built with the fixture object, before SetUp, and destroyed after TearDown, so the handle
    // given to the frame stays valid throughout both.
    TraderWindow m_trader;
};

// What each refused packet would have done. It must not happen from the broker, and does
// happen from a page, so each case proves that it looks at the right effect.
struct Refused {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    const char* text;
    // Polled repeatedly while waiting, so it must only look and change nothing, and it must be
    // false right after SetUp.
    std::function<bool(Hostile&)> happened;
};

// Where a row joins effects with "or", a single one of them from the broker fails the test, while
// from the page one is enough. The login row asks for member 99 and five instances, against member
// 7 and one instance from SetUp.
const Refused kRefused[] = {
    {"cmd30_stores_settings_and_autostart",
     "<PKT><GBN>9000</GBN><CMD>30</CMD><STARTUP>1</STARTUP><ALARM>OFF</ALARM></PKT>",
     [](Hostile& t) {
         return t.Frame()->Config().GetValue("ALARM", "") == QLatin1String("OFF")
             || QFile::exists(AutostartDir() + "/TALVEX.desktop");
     }},
    {"cmd41_commands_and_starts_traders", "<PKT><GBN>9000</GBN><CMD>41</CMD></PKT>",
     [](Hostile& t) { return !t.Trader().commands.isEmpty(); }},
    {"cmd42_commands_traders", "<PKT><GBN>9000</GBN><CMD>42</CMD><SEC>0</SEC><NTH>1</NTH></PKT>",
     [](Hostile& t) { return !t.Trader().commands.isEmpty(); }},
    {"cmd43_force_ends_traders", "<PKT><GBN>9000</GBN><CMD>43</CMD><X>FORCE</X></PKT>",
     [](Hostile& t) {
         return !t.Trader().commands.isEmpty() || t.Frame()->Timers().IsActive(MainTimer::TIMER_KILLTRADER);
     }},
    {"cmd46_forgets_and_ends_traders", "<PKT><GBN>9000</GBN><CMD>46</CMD></PKT>",
     [](Hostile& t) {
         return t.Frame()->Traders().Instances().isEmpty() || t.Frame()->Timers().IsActive(MainTimer::TIMER_KILLTRADER);
     }},
    {"login_switches_member_and_traders", "<PKT><GBN>1</GBN><MBRNO>99</MBRNO><SE7T>5</SE7T><NTHS>5</NTHS></PKT>",
     [](Hostile& t) { return t.Frame()->Traders().MemberNo() == 99 || t.Frame()->Traders().Instances().size() != 1; }},
};

class BrokerRefusal : public Hostile, public ::testing::WithParamInterface<int> {};

// The broker goes first on purpose: both halves share one frame, and an effect left by the page
// would look like one caused by the broker.
TEST_P(BrokerRefusal, BrokerCannotButPageCan) {
    const Refused& c = kRefused[GetParam()];
    Packet(QString::fromUtf8(c.text), PacketOrigin::Alert());
    // Commands to the trading programs go out without waiting: let what was posted arrive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(c.happened(*this)) << c.name << " from the broker";
    Packet(QString::fromUtf8(c.text), PacketOrigin::PageCommand());
    EXPECT_TRUE(WaitFor([&] { return c.happened(*this); })) << c.name << " from a page";
}

// Range excludes its end, so the six rows give indexes 0 to 5, and a new row gets its own test
// without a change here.
INSTANTIATE_TEST_SUITE_P(Commands, BrokerRefusal, ::testing::Range(0, int(std::size(kRefused))),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kRefused[i.param].name); });

TEST_F(Hostile, BrokerCannotStartAProgram) {
    Packet(RunPacket("from-broker"), PacketOrigin::Alert());
    Packet(RunPacket("from-page"), PacketOrigin::PageCommand());
    // Seeing the page's line proves that the script, the path and the log work; without that, a
    // missing broker line would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(Log()).contains("from-page"); }, 15000));
    Spin(500);   // the broker's start, had there been one, came first
    EXPECT_FALSE(ReadAll(Log()).contains("from-broker"));
    // A refused alert still reaches the pages, as every alert does.
    CMyBrowserFrame* page = OpenFrame("page", 3);
    Packet(RunPacket("again"), PacketOrigin::Alert());
    ASSERT_TRUE(page && page->View());
    // The frame was opened after the first two packets, so the one queued entry is the "again"
    // alert.
    EXPECT_EQ(page->View()->QueueSize(), 1u);
}

TEST_F(Hostile, HarmlessCommandsStillWorkFromTheBroker) {
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>news</DLGTIT><URL>news.aspx</URL><TP>3</TP></PKT>",
           PacketOrigin::Alert());
    // Checked straight after Packet returns, so the window must be registered by then; the balloon
    // below is held to the same, while the main page may take time to show.
    EXPECT_TRUE(m_frame->Registry().FindByTitle("news"));
    Packet("<PKT><GBN>9000</GBN><CMD>26</CMD><MSG>hello</MSG></PKT>", PacketOrigin::Alert());
    EXPECT_EQ(m_frame->Tray()->LastBalloon(), QLatin1String("hello"));
    Packet("<PKT><GBN>9000</GBN><CMD>51</CMD></PKT>", PacketOrigin::Alert());
    EXPECT_TRUE(WaitFor([&] { return m_frame->GetMainPageWindow() && m_frame->GetMainPageWindow()->isVisible(); }));
}

// ---- the window bus ------------------------------------------------------------------------

class BusPeer : public Hostile {
protected:
    void SetUp() override {
        Hostile::SetUp();
        // A named connectToBus opens a connection separate from the default session one, with its
        // own unique bus name, so the frame sees a foreign sender although both live in this
        // process.
        m_peer = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("h12-peer")));
        ASSERT_TRUE(m_peer->isConnected());
    }
    void TearDown() override {
        // Qt closes a connection only once the last object referring to it is gone, so this copy
        // goes before the disconnect. The next test can then open a new connection under the same
        // name.
        m_peer.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("h12-peer"));
        Hostile::TearDown();
    }
    // A call from another connection, as another program makes it; waits without blocking
    // the main frame, which answers on this thread.
    QDBusMessage Call(const QString& member, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(WindowBus::HandleBusName(m_frame->Handle()),
                                                        WindowBus::kObjectPath, WindowBus::kService, member);
        m.setArguments(args);
        // The call times out after 10 seconds and the wait after 15, so a missing answer normally
        // arrives as an error reply before the wait gives up.
        QDBusPendingCall pending = m_peer->asyncCall(m, 10000);
        EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); }, 15000)) << member.toStdString();
        return pending.reply();
    }
    void Post(unsigned msg, quint64 w, quint64 l) {
        QDBusMessage m = QDBusMessage::createMethodCall(WindowBus::HandleBusName(m_frame->Handle()),
                                                        WindowBus::kObjectPath, WindowBus::kService, "PostMessage");
        // The D-Bus signature follows the exact type inside each QVariant, here one uint and two
        // qulonglong; a plain int would give another signature.
        m.setArguments({QVariant::fromValue(uint(msg)), QVariant::fromValue(qulonglong(w)), QVariant::fromValue(qulonglong(l))});
        // A true result means only that the message was queued, not that the frame has handled it.
        EXPECT_TRUE(m_peer->send(m));
    }
    qint64 Send(unsigned msg, quint64 w, quint64 l) {
        const QDBusMessage r = Call("SendMessage", {QVariant::fromValue(uint(msg)), QVariant::fromValue(qulonglong(w)),
                                                    QVariant::fromValue(qulonglong(l))});
        // An error reply without a number also reads as 0 below, so this check is what separates a
        // refused message from a failed call.
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        return r.arguments().value(0).toLongLong();
    }
    std::unique_ptr<QDBusConnection> m_peer;
};

TEST_F(BusPeer, PeerCannotPassPointersRegisterFramesOrClose) {
    CMyBrowserFrame* page = OpenFrame("page", 3);
    ASSERT_TRUE(page);
    QSignalSpy closed(m_frame, &CMainFrame::closed);
    CPacket login(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>42</MBRNO></PKT>"));
    // The address is real and the packet lives to the end of the test: following it would switch
    // the member from 7 to 42, a visible change rather than a crash.
    const quint64 pointer = quint64(reinterpret_cast<quintptr>(&login));
    struct Case { unsigned msg; quint64 w, l; };
    const Case cases[] = {
        {Msg::WM_PACKET, pointer, 0}, {Msg::WM_PACKET, pointer, 1}, {Msg::WM_PACKET, 0xdeadbeef, 2},
        {Msg::WM_UNREGISTER_FRAME, page->FrameId(), 0}, {Msg::WM_REGISTER_FRAME, page->FrameId(), 0},
        {kWmClose, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.msg, c.w, c.l), 0) << c.msg;
        // Goes out both ways, because a blocking send and a post are separate bus methods and both
        // must refuse.
        Post(c.msg, c.w, c.l);
    }
    // A later call from the same sender is handled after its posts.
    Send(Msg::WM_TRADER_COMMAND, 0, 0);
    EXPECT_EQ(m_frame->Traders().MemberNo(), 7) << "a pointer from another process is never followed";
    EXPECT_TRUE(m_frame->Registry().Live().contains(page)) << "a peer cannot unregister our frames";
    EXPECT_EQ(closed.count(), 0) << "a peer cannot close the program";
    EXPECT_TRUE(m_trader.commands.isEmpty());
}

TEST_F(BusPeer, PeerCopyDataOnlyReachesTheMainPageOrANotification) {
    CMyBrowserFrame* main = m_frame->GetMainPageWindow();
    ASSERT_TRUE(WaitForBrowser(main));
    // A host command over copy-data is handed to the main page, never run.
    const CPacket run(RunPacket("from-peer"));
    QDBusMessage r = Call("CopyData", {QVariant::fromValue(qulonglong(0)), QVariant::fromValue(qulonglong(Msg::COPYDATA_PACKET)),
                                       QVariant::fromValue(run.ToAnsi())});
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage);
    // Delivery to the page is the positive half: it shows the packet arrived and was understood,
    // so the missing log at the end means it was not run.
    EXPECT_TRUE(WaitFor([&] {
        const QStringList s = BrowserOf(main)->scripts;
        return !s.isEmpty() && s.last().startsWith("JSRecv(") && s.last().contains("from-peer");
    }));
    // Kind 2005: a notification, plain text.
    const CPacket noti(QStringLiteral("<PKT><GBN>2005</GBN><TIT><b>x</b></TIT><CLOSESEC>1</CLOSESEC></PKT>"));
    Call("CopyData", {QVariant::fromValue(qulonglong(0)), QVariant::fromValue(qulonglong(Msg::COPYDATA_PACKET)),
                      QVariant::fromValue(noti.ToAnsi())});
    EXPECT_TRUE(WaitFor([&] { return !NotiWindows().isEmpty(); }));
    Spin(1000);
    EXPECT_FALSE(QFile::exists(Log())) << "nothing was started";
}

// ---- command 23 from framed pages and alert pop-ups ------------------------------------------

TEST_F(Hostile, OnlyWebAddressesLeaveTheProgram) {
    UrlCatcher catcher;
    CMyBrowserFrame* frame = OpenFrame("framed", 3);
    ASSERT_TRUE(frame && frame->View());
    auto* popup = new CMyBrowser();
    CPacket create(QStringLiteral("<PKT><GBN>9000</GBN><CMD>22</CMD><URL>pop.aspx</URL><CLOSESEC>0</CLOSESEC></PKT>"));
    ASSERT_TRUE(popup->Create(&create));
    // The pop-up may delete itself while events are processed; the guard then turns null, which
    // skips its calls and makes the final delete harmless.
    QPointer<CMyBrowser> guard(popup);
    for (const UrlCase& c : kUrlCases) {
        for (int path = 0; path < 2; ++path) {
            catcher.opened.clear();
            // Built anew for each path because OnPagePacket takes the packet over.
            auto packet = std::make_unique<CPacket>(9000);
            packet->AddInt("CMD", 23);
            packet->AddValue("URL", QString::fromUtf8(c.url));
            if (path == 0)
                frame->View()->OnPagePacket(std::move(packet));
            else if (guard)
                guard->OnPagePacket(std::move(packet));
            QCoreApplication::processEvents();
            EXPECT_EQ(catcher.opened.size(), c.opens ? 1 : 0) << c.url << (path ? " (pop-up)" : " (view)");
        }
    }
    delete guard.data();
}

// ---- message boxes ---------------------------------------------------------------------------

TEST_F(Hostile, MessageBoxesShowOutsideTextAsPlainText) {
    Dialogs::SetForTests(nullptr);   // the real boxes
    QList<Qt::TextFormat> formats;
    QStringList texts;
    QTimer closer;
    closer.setInterval(20);
    // Warning and AskYesNo block in their own event loop, which still runs this timer; without it
    // the test would hang at the first modal box.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The common-topic box is not modal: find it among the top-level windows.
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!box && w->isVisible())
                box = qobject_cast<QMessageBox*>(w);
        if (box) {
            formats << box->textFormat();
            texts << box->text();
            box->done(QMessageBox::No);
        }
    });
    closer.start();
    const QString markup = QStringLiteral("<a href='file:///etc/passwd'>click</a><img src='/etc/x.png'><b>!</b>");
    m_frame->ShowCommonTopicBox(markup);   // what a broker's common-topic message shows
    // The first box must be closed before the modal ones open, so that the three records stay in
    // call order.
    ASSERT_TRUE(WaitFor([&] { return formats.size() == 1; }, 10000));
    Dialogs::Warning(markup);
    Dialogs::AskYesNo(markup);
    closer.stop();
    Dialogs::SetForTests(&m_dialogs);
    // Stops here on a wrong count, as the loop below indexes three entries.
    ASSERT_EQ(formats.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(formats[i], Qt::PlainText) << i;
        EXPECT_EQ(texts[i], markup);
    }
}

// A broker flooding the common topic: one box at a time, the rest wait in order, bounded.
TEST_F(Hostile, CommonTopicFloodShowsOneBoxAtATime) {
    Dialogs::SetForTests(nullptr);   // the real boxes
    const int sent = Dialogs::kMaxWaitingNotices + 50;
    for (int i = 0; i < sent; ++i)
        m_frame->ShowCommonTopicBox(QString::number(i));
    QStringList seen;
    int mostOpen = 0;
    ASSERT_TRUE(WaitFor([&] {
        QList<QMessageBox*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                open << box;
        mostOpen = std::max<int>(mostOpen, open.size());
        // Closing comes after counting, so a follow-up box opened by done() is counted in the next
        // pass and not mistaken for a second one open at the same time.
        for (QMessageBox* box : open) {
            seen << box->text();
            box->done(QMessageBox::Ok);
        }
        // One box shown at once plus a full waiting list.
        return seen.size() == Dialogs::kMaxWaitingNotices + 1;
    }, 30000));
    Dialogs::SetForTests(&m_dialogs);
    EXPECT_EQ(mostOpen, 1);
    // The first was shown at once; of the others the oldest past the bound were dropped.
    QStringList expected{QStringLiteral("0")};
    // The loop starts at 50, because sent is the bound plus 50: "0" was shown, 1 to 49 were
    // dropped, and 50 up to the last remain.
    for (int i = sent - Dialogs::kMaxWaitingNotices; i < sent; ++i)
        expected << QString::number(i);
    EXPECT_EQ(seen, expected);
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}
