// The main frame in-process: registry, dispatcher, host commands, copy-data channel, timers,
// tray commands. Browsers are fakes; trading programs are bus windows of this test.
#include "Fixture.h"
#include "core/Settings.h"
#include "mainframe/Messages.h"
#include "mainframe/Notifications.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "widgets/NotiWnd.h"
#include "widgets/TrayIcon.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/WindowMath.h"
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {

// Builds the expected text through the same packet class the program uses, so quoting and the
// widening of "%" are already applied. A literal typed in a test would miss those changes.
QString ScriptFor(const QString& packetText) {
    CPacket p(packetText);
    return QStringLiteral("JSRecv(\"") + p.GetScriptText() + QStringLiteral("\")");
}

// Asks for the browser on every poll, because a new frame may not have one yet. The list search
// matches a complete script, so other scripts sent to the page before or after do no harm.
bool PageGot(CMyBrowserFrame* frame, const QString& script) {
    return WaitFor([&] { FakeBrowser* b = BrowserOf(frame); return b && b->scripts.contains(script); });
}

// A stand-in trading program window: records what reaches it.
// Lets calls posted to this process's windows arrive.
void DrainPosted() {
    // Handling one event can post another, so several rounds are run. The count is fixed rather
    // than tied to a condition, which lets a test also check that nothing arrived.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Keeps everything in arrival order for later comparison. The nested Msg hides the program's own
// Msg inside this struct, which is why the constants below are written with a leading "::".
struct TraderWindow : BusWindowHandler {
    struct Msg { unsigned message; quint64 w, l; };
    QVector<Msg> messages;
    QStringList packets;
    QList<quint64> senders;   // wParam of each copy-data message
    // Owned here so that a test can reset it: the window then disappears from the bus while the
    // recorded messages stay readable.
    std::unique_ptr<BusWindow> bus;
    explicit TraderWindow(const QString& title) {
        bus = std::make_unique<BusWindow>(this, QStringLiteral("Q7TClass"));
        // A non-fatal check, because googletest's fatal ones return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(bus->Publish(title));
    }
    qint64 BusSendMessage(uint message, quint64 w, quint64 l) override {
        messages.push_back({message, w, l});
        return 0;
    }
    // The sender is noted before the kind is looked at, so senders also counts messages that are
    // not packets, while packets holds the decoded text of packet messages alone.
    qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) override {
        senders << wParam;
        if (dwData == ::Msg::COPYDATA_PACKET)
            packets << CPacket::FromAnsi(data.constData(), data.size()).GetText();
        return 7;
    }
    // Filters at reading time, so messages still holds other traffic and a test can compare just
    // the command codes, in the order they came.
    QList<quint64> Commands() const {   // wParams of WM_TRADER_COMMAND only
        QList<quint64> codes;
        for (const Msg& m : messages)
            if (m.message == ::Msg::WM_TRADER_COMMAND)
                codes << m.w;
        return codes;
    }
    WindowHandle Handle() const { return bus->Handle(); }
};

// Gives each test its own main frame on top of the base fixture, plus two shortcuts that go
// through the dispatcher like a page's commands do.
class Dispatch : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        MakeMainFrame();
    }
    // Stores alarm settings by sending command 30 rather than by writing the profile, so the main
    // frame's own copy is updated as well. The tags go into the packet as they stand, for example
    // "<ALARM>OFF</ALARM>".
    void StoreConfig(const QString& tags) {
        Packet(QStringLiteral("<PKT><GBN>9000</GBN><CMD>30</CMD>%1</PKT>").arg(tags), PacketOrigin::PageCommand());
    }
    // SE7T and NTHS are comma lists read in parallel: "1,0,2" with "2,12,1" gives the instances
    // (1, 2), (0, 12) and (2, 1), in that order.
    void Login(const QString& se7t, const QString& nths, int member = 0) {
        // The two lists are filled in by one call, so text from the first is not searched for a
        // place marker of the second.
        Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>%1</MBRNO><SE7T>%2</SE7T><NTHS>%3</NTHS></PKT>")
                   .arg(member).arg(se7t, nths), PacketOrigin::PageCommand());
        // A log-in starts both of these timers. They are stopped so that neither can fire while a
        // test is waiting in the event loop and start a subscriber or a launch in the middle of
        // it.
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().KillTimer(MainTimer::TIMER_LOGIN);
    }
};

TEST_F(Dispatch, MainFrameIsPublishedWithClassAndTitle) {
    ASSERT_NE(m_frame->Handle(), 0u);
    // Other programs find the main frame by class and title, so it must be on the bus although it
    // is never shown here.
    EXPECT_EQ(WindowBus::FindWindow("oTideClass", "oTide"), m_frame->Handle());
    EXPECT_EQ(m_frame->windowTitle(), "oTide");
    EXPECT_FALSE(m_frame->isVisible());
}

TEST_F(Dispatch, RegistrySkipsDeadFramesUntilUnregistered) {
    // Guarded, because this frame is deleted by the test itself.
    QPointer<CMyBrowserFrame> a = OpenFrame("A", 3);
    CMyBrowserFrame* b = OpenFrame("B", 2);
    m_frame->RegisterFrame(a);   // a second registration changes nothing
    ASSERT_EQ(m_frame->Registry().Live(), (QVector<CMyBrowserFrame*>{a, b}));

    // Read before the deletion, as the id is needed afterwards to unregister a frame that no
    // longer exists.
    const quint64 deadId = a->FrameId();
    delete a.data();   // gone without its unregistration having arrived
    // The entry of the deleted frame is still registered at this point, so the registry has to
    // leave it out by itself, both when listing and when searching by title.
    EXPECT_EQ(m_frame->Registry().Live(), QVector<CMyBrowserFrame*>{b});
    EXPECT_EQ(m_frame->Registry().FindByTitle("A"), nullptr);

    // An alert of any kind still reaches the live page; "%" arrives as "％".
    const QString alert = "<PKT><GBN>77</GBN><MSG>up 5%</MSG></PKT>";
    // Kind 77 has no handling of its own: it is passed on to the pages and opens no notification.
    Packet(alert, PacketOrigin::Alert());
    EXPECT_TRUE(PageGot(b, ScriptFor(alert)));
    EXPECT_TRUE(BrowserOf(b)->scripts.last().contains(QStringLiteral("up 5％")));
    EXPECT_TRUE(NotiWindows().isEmpty());

    // Unregistering works by id and not by pointer, so it can still clear the entry of a dead
    // frame and must leave the other one alone.
    m_frame->Registry().Unregister(deadId);
    EXPECT_EQ(m_frame->Registry().Live(), QVector<CMyBrowserFrame*>{b});
    // The posted form takes effect only when the event loop runs, hence the count of 1 directly
    // after it and the wait below.
    m_frame->PostUnregisterFrame(b->FrameId());
    EXPECT_EQ(m_frame->Registry().Live().size(), 1) << "posted, not yet handled";
    EXPECT_TRUE(WaitFor([&] { return m_frame->Registry().Live().isEmpty(); }));
}

TEST_F(Dispatch, ClosedFrameIsForgotten) {
    QPointer<CMyBrowserFrame> a = OpenFrame("A", 3);
    a->close();
    // Both conditions are needed: the guarded pointer turns null when the frame is destroyed, and
    // the registry must have dropped it too.
    EXPECT_TRUE(WaitFor([&] { return !a && m_frame->Registry().Live().isEmpty(); }));
}

TEST_F(Dispatch, LoginTimerQueuesConfigAndStartsTheSubscriber) {
    Packet("<PKT><GBN>1</GBN><MBRNO>8</MBRNO><SE7T></SE7T></PKT>", PacketOrigin::PageCommand());
    EXPECT_EQ(m_frame->Traders().MemberNo(), 8);
    // An empty SE7T must give no instance at all. A plain split of an empty string would give one
    // empty entry.
    EXPECT_TRUE(m_frame->Traders().Instances().isEmpty());
    EXPECT_EQ(m_frame->Timers().Period(MainTimer::TIMER_LOGIN), 2000);
    EXPECT_EQ(m_frame->Timers().Period(MainTimer::TIMER_LAUNCH), 60000);
    EXPECT_FALSE(m_frame->SubscriberRunning());
    EXPECT_FALSE(m_frame->SubscriberStarted());

    // Fire runs the timer's work at once, so the test need not wait the 2000 ms. This timer is a
    // one-shot and must be inactive afterwards.
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    EXPECT_FALSE(m_frame->Timers().IsActive(MainTimer::TIMER_LOGIN));
    CMyBrowserFrame* main = m_frame->GetMainPageWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->FrameTp(), 1);
    // Nothing has been stored in this test, so the configuration sent is the bare command 30
    // packet without any alarm tags.
    EXPECT_TRUE(PageGot(main, "JSRecv(\"<PKT><GBN>9000</GBN><CMD>30</CMD></PKT>\")"));
    EXPECT_TRUE(m_frame->SubscriberStarted());
    EXPECT_TRUE(m_frame->SubscriberRunning());

    // A second log-in stops the subscriber; its timer sends the config again and starts a new
    // one for the member of that log-in.
    Packet("<PKT><GBN>1</GBN><MBRNO>9</MBRNO></PKT>", PacketOrigin::PageCommand());
    // The subscriber stops counting as running as soon as the log-in is handled, but its actual
    // end may take longer, which is why that is waited for separately.
    EXPECT_FALSE(m_frame->SubscriberRunning());
    EXPECT_TRUE(m_frame->WaitSubscriberFinished(10000));
    // Cleared so that the script from the first log-in cannot satisfy the check for the second.
    BrowserOf(main)->scripts.clear();
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    EXPECT_TRUE(PageGot(main, "JSRecv(\"<PKT><GBN>9000</GBN><CMD>30</CMD></PKT>\")"));
    EXPECT_TRUE(m_frame->SubscriberRunning());
    // Finished must speak of the new subscriber here, not of the one that ended above.
    EXPECT_FALSE(m_frame->SubscriberFinished());
}

// One row of the table below. When noti is false, closeSec and sound are not looked at, so those
// rows carry 0 and an empty text there.
struct AlertCase {
    const char* name;
    const char* config;    // stored alarm tags; nullptr = nothing stored
    const char* alert;
    bool noti;
    int closeSec;
    const char* sound;
};

class AlertSteps : public Dispatch, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertSteps, NotifiesAndCopiesToEveryPage) {
    const AlertCase& c = GetParam();
    // A null config sends no command 30 at all, which leaves the main frame without stored
    // settings and tests its defaults.
    if (c.config)
        StoreConfig(c.config);
    CMyBrowserFrame* page = OpenFrame("page", 3);
    // Only the difference is checked, so notifications that were already there do not matter.
    const int before = NotiWindows().size();
    CPacket alert{QString::fromUtf8(c.alert)};
    // Called directly on a local packet, because handling fills missing values into that very
    // object. The final check reads them back from it: stored 7 and "OFF" end up in an alert that
    // came with neither.
    m_frame->OnPacket(alert, PacketOrigin::Alert());

    const QList<CNotiWnd*> notis = NotiWindows();
    ASSERT_EQ(notis.size(), before + (c.noti ? 1 : 0));
    if (c.noti) {
        CNotiWnd* n = notis.last();
        // The fallbacks -1 and "?" appear in no row, so a missing tag fails instead of passing as
        // a value.
        EXPECT_EQ(n->Packet().GetInt("CLOSESEC", -1), c.closeSec);
        EXPECT_EQ(n->Packet().GetValue("SOUND", "?"), QString::fromUtf8(c.sound));
    }
    // The page gets the alert as handled (filled in when a notification was due).
    EXPECT_TRUE(PageGot(page, ScriptFor(alert.GetText())));
}

TEST_F(Dispatch, AnAlertTakesTheWindowMadeAheadAndAnotherIsMadeAfter) {
    // Asks anew on each call, since the answer changes once the waiting window has been taken.
    auto ahead = [this] { return m_frame->Notices().Next(); };
    ASSERT_TRUE(WaitFor([&] { return ahead() != nullptr; }));
    QPointer<CNotiWnd> spare = ahead();
    // Mapped ahead where nothing shows it: off every screen, transparent, no region.
    ASSERT_TRUE(spare->windowHandle() && spare->isVisible());
    EXPECT_FALSE(QGuiApplication::primaryScreen()->virtualGeometry().intersects(spare->geometry()));
    EXPECT_EQ(spare->windowOpacity(), 0.0);
    // In Qt an empty mask means the window is not clipped, so a window cut down to nothing visible
    // reports a mask that is not empty.
    EXPECT_FALSE(spare->mask().isEmpty());
    const int before = NotiWindows().size();

    CPacket alert(QStringLiteral("<PKT><GBN>2005</GBN><TIT>t</TIT><CLOSESEC>0</CLOSESEC></PKT>"));
    m_frame->OnPacket(alert, PacketOrigin::Alert());
    // The same window object must have been used for the alert, not replaced by a new one. The
    // guarded pointer would be null if it had been destroyed.
    ASSERT_TRUE(spare);
    EXPECT_TRUE(spare->isVisible());
    EXPECT_EQ(spare->Packet().GetValue("TIT", ""), "t");
    // Moved in at its place, at the entrance's first step; its whole region back once the
    // window system has placed it (at the latest at the entrance's first tick).
    EXPECT_EQ(WindowRect(spare), spare->FinalRect());
    // The first step is 51 of 255, an opacity of 0.2. A small tolerance allows for rounding where
    // the value is stored.
    EXPECT_NEAR(spare->windowOpacity(), 51 / 255.0, 1e-6);
    EXPECT_TRUE(WaitFor([&] { return spare && spare->mask().isEmpty(); }));
    EXPECT_EQ(NotiWindows().size(), before + 1);
    EXPECT_TRUE(WaitFor([&] { return ahead() && ahead() != spare; })) << "the next one is made ahead";
}

// A value in the alert wins over a stored one, and a stored one over the defaults 20 and "ON". In
// OwnCloseSecKept the alert's 3 beats the stored 7, while the sound, given nowhere, falls back to
// "ON".
const AlertCase kAlertCases[] = {
    {"NothingStoredGivesDefaults", nullptr, "<PKT><GBN>2005</GBN><MSG>a</MSG></PKT>", true, 20, "ON"},
    {"StoredValuesFillIn", "<CLOSESEC>7</CLOSESEC><SOUND>OFF</SOUND>", "<PKT><GBN>2005</GBN></PKT>", true, 7, "OFF"},
    {"OwnCloseSecKept", "<CLOSESEC>7</CLOSESEC>", "<PKT><GBN>2005</GBN><CLOSESEC>3</CLOSESEC></PKT>", true, 3, "ON"},
    {"OwnSoundKept", "<SOUND>OFF</SOUND>", "<PKT><GBN>2005</GBN><SOUND>ON</SOUND></PKT>", true, 20, "ON"},
    {"AlarmOffStillCopies", "<ALARM>OFF</ALARM>", "<PKT><GBN>2005</GBN></PKT>", false, 0, ""},
    {"AlarmMustBeExactlyOn", "<ALARM>on</ALARM>", "<PKT><GBN>2005</GBN></PKT>", false, 0, ""},
    {"OtherKindOnlyCopied", nullptr, "<PKT><GBN>9000</GBN><CMD>44</CMD></PKT>", false, 0, ""},
};
// The row's name becomes part of the test's name, so names must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, AlertSteps, ::testing::ValuesIn(kAlertCases),
                         [](const ::testing::TestParamInfo<AlertCase>& i) { return std::string(i.param.name); });

TEST_F(Dispatch, AlarmConfigurationIsStoredWithAutostart) {
    const QString desktop = AutostartDir() + "/TALVEX.desktop";
    const QString text = "<PKT><GBN>9000</GBN><CMD>30</CMD><STARTUP>1</STARTUP><ALARM>ON</ALARM><X>5%</X></PKT>";
    Packet(text, PacketOrigin::PageCommand());
    // The expected text is taken from a packet and not from the literal, because the packet has
    // already turned "5%" into "5％" and the literal would never match.
    const QString stored = CPacket(text).GetText();
    EXPECT_TRUE(stored.contains(QStringLiteral("5％")));
    EXPECT_EQ(m_frame->Config().GetText(), stored);
    // The profile holds the packet text as a whole under one key, not one entry per setting.
    EXPECT_EQ(Profile::GetString("ALARM", "CFG", ""), stored);
    QFile f(desktop);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << desktop.toStdString();
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(GetModuleDir() + "/Talvex.exe"));
    f.close();

    // STARTUP 0 removes the autostart file again. The new packet replaces the stored text
    // completely, so ALARM and X from the first one are gone when it is read back below.
    Packet("<PKT><GBN>9000</GBN><CMD>30</CMD><STARTUP>0</STARTUP></PKT>", PacketOrigin::PageCommand());
    EXPECT_FALSE(QFile::exists(desktop));
    // A new run reads the stored text back.
    CMainFrame next;
    EXPECT_EQ(next.Config().GetText(), "<PKT><GBN>9000</GBN><CMD>30</CMD><STARTUP>0</STARTUP></PKT>");
    // A second main frame was made in between. The application's main window is set back to this
    // test's frame, so that later calls through App do not reach the local one, which dies at the
    // end of this test.
    App::SetMainWnd(m_frame);
}

TEST_F(Dispatch, TraderRegisterSetsEveryKeyOfTheSplit) {
    // Instances are (1, 2), (0, 12) and (2, 1). The key 12 can be read as 1 and 2 or as 0 and 12,
    // so registering it sets the first two and leaves the third at 0.
    Login("1,0,2", "2,12,1");
    ASSERT_EQ(m_frame->Traders().Instances().size(), 3);
    EXPECT_EQ(WindowBus::SendMessage(m_frame->Handle(), Msg::WM_TRADER_REGISTER, 12, 0x5555), 0);
    EXPECT_EQ(m_frame->Traders().Instances()[0].hWnd, 0x5555u);
    EXPECT_EQ(m_frame->Traders().Instances()[1].hWnd, 0x5555u);
    EXPECT_EQ(m_frame->Traders().Instances()[2].hWnd, 0u);
    // Over the bus too; a key that matches nothing changes nothing.
    m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 21, 0x77);
    m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 99, 0x88);
    EXPECT_EQ(m_frame->Traders().Instances()[2].hWnd, 0x77u);
    // Find gives the position in log-in order, here 1 for the second pair, and -1 when no instance
    // matches.
    EXPECT_EQ(m_frame->Traders().Find(0, 12), 1);
    EXPECT_EQ(m_frame->Traders().Find(9, 9), -1);
}

TEST_F(Dispatch, PacketPointerFromTheBusIsIgnored) {
    // A pointer cannot cross processes: whatever a peer sends as WM_PACKET is dropped.
    EXPECT_EQ(m_frame->BusSendMessage(Msg::WM_PACKET, 0x1234, 1), 0);
    m_frame->BusPostMessage(Msg::WM_PACKET, 0xdeadbeef, 0);
    CPacket login(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>4</MBRNO></PKT>"));
    App::MainWnd()->OnPacket(login, PacketOrigin::PageCommand());
    EXPECT_EQ(m_frame->Traders().MemberNo(), 4) << "an in-process packet still dispatches";
}

TEST_F(Dispatch, ShowMainPageCreatesAndRaisesIt) {
    EXPECT_EQ(m_frame->BusSendMessage(Msg::WM_SHOW_MAIN_PAGE, 0, 0), 0);
    ASSERT_EQ(m_frame->Registry().Live().size(), 1);
    CMyBrowserFrame* main = m_frame->Registry().Live().first();
    EXPECT_EQ(main->FrameTp(), 1);
    EXPECT_EQ(main->windowTitle(), "oTide");
    EXPECT_TRUE(main->isVisible());
    // Looking the page up must return the one just made and not create a second.
    EXPECT_EQ(m_frame->GetMainPageWindow(), main);
}

TEST_F(Dispatch, Command20LinksOnlyWindowOrigins) {
    CMyBrowserFrame* opener = OpenFrame("opener", 3);
    // The window in the origin becomes the new frame's opener, and the link is kept on both sides:
    // the child knows its opener, the opener its attached window.
    CMyBrowserFrame* child = OpenFrame("child", 3, PacketOrigin::FromWindow(opener));
    EXPECT_EQ(child->Opener(), opener);
    EXPECT_TRUE(child->IsAttached());
    EXPECT_EQ(opener->AttachedWindow(), child);

    // This origin carries no window, so there is nothing to link to and the frame stands alone.
    CMyBrowserFrame* fromBroker = OpenFrame("broker", 3, PacketOrigin::Alert());
    EXPECT_FALSE(fromBroker->IsAttached());
    EXPECT_EQ(fromBroker->Opener(), nullptr);
    EXPECT_EQ(m_frame->Registry().Live().size(), 3);
}

TEST_F(Dispatch, Command20ReplacesAttachedWindowInsideTheWorkArea) {
    CMyBrowserFrame* opener = OpenFrame("opener", 3);
    CMyBrowserFrame* child = OpenFrame("child", 3, PacketOrigin::FromWindow(opener));
    // The numbers are left, top, right and bottom, so this window is 600 wide and 700 high.
    MoveWindow(child, WinRect{100, 100, 700, 800});
    ASSERT_EQ(WindowRect(child), (WinRect{100, 100, 700, 800}));

    // Only XX and YY: left and top move, right and bottom stay, so the size changes.
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>child</DLGTIT><URL>next.aspx</URL><XX>50</XX><YY>60</YY></PKT>",
           PacketOrigin::PageCommand());
    // With right and bottom kept at 700 and 800, the new left 50 and top 60 make it 650 wide and
    // 740 high.
    EXPECT_EQ(WindowRect(child), (WinRect{50, 60, 700, 800}));
    EXPECT_EQ(BrowserOf(child)->loaded.last(), ResolvePageUrl("next.aspx"));

    // Bottom-right beyond the work area grown by 5: navigated, not moved.
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>child</DLGTIT><URL>far.aspx</URL><XX>1000</XX><WW>650</WW></PKT>",
           PacketOrigin::PageCommand());
    // 1000 + 650 would put the right edge at 1650. The move is then dropped as a whole, so the
    // left edge stays at 50 as well.
    EXPECT_EQ(WindowRect(child), (WinRect{50, 60, 700, 800}));
    EXPECT_EQ(BrowserOf(child)->loaded.last(), ResolvePageUrl("far.aspx"));

    // A right edge on the grown border is outside; one pixel less is inside.
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>child</DLGTIT><XX>955</XX><WW>650</WW></PKT>",
           PacketOrigin::PageCommand());
    // 955 + 650 = 1605, exactly the border of a work area that ends at 1600 and is grown by 5.
    EXPECT_EQ(WindowRect(child).left, 50);
    EXPECT_EQ(BrowserOf(child)->loaded.last(), ResolvePageUrl("")) << "navigated even to an empty URL";
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>child</DLGTIT><XX>954</XX><WW>650</WW><HH>844</HH></PKT>",
           PacketOrigin::PageCommand());
    // 954 + 650 = 1604 is just inside. YY is missing, so the top stays at 60 and the height 844
    // puts the bottom at 904.
    EXPECT_EQ(WindowRect(child), (WinRect{954, 60, 1604, 904}));
}

TEST_F(Dispatch, Command20OnFoundWindowsByKind) {
    CMyBrowserFrame* chat = OpenFrame("chat", 2);
    MoveWindow(chat, WinRect{10, 10, 510, 710});
    // Marked as attached, so that it is the window's kind alone which keeps XX from moving it.
    chat->SetAttached(true);
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>chat</DLGTIT><XX>300</XX></PKT>", PacketOrigin::PageCommand());
    EXPECT_EQ(WindowRect(chat), (WinRect{10, 10, 510, 710})) << "a chat window is only brought forward";

    CMyBrowserFrame* trader = OpenFrame("trader", 5);
    // Compared with the count before the command, so only the reload caused by the command is
    // measured.
    const int reloads = BrowserOf(trader)->reloads;
    ShowWindowCmd(trader, ShowCmd::Minimize);
    Packet("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>trader</DLGTIT></PKT>", PacketOrigin::PageCommand());
    EXPECT_EQ(BrowserOf(trader)->reloads, reloads + 1);
    EXPECT_FALSE(IsIconic(trader));
    EXPECT_TRUE(trader->isVisible());
    EXPECT_EQ(m_frame->Registry().Live().size(), 2);
}

TEST_F(Dispatch, TraderCommandsFollowTheSecTest) {
    TraderWindow t1("trader(3.1)"), t2("trader(3.2)");
    Login("3,3", "1,2");
    // The keys 31 and 32 belong to the instances (3, 1) and (3, 2) of the log-in above, at
    // positions 0 and 1.
    m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 31, t1.Handle());
    m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 32, t2.Handle());

    // to1 and to2 are the codes each window must receive, curSec the current instance afterwards,
    // and killPeriod the kill timer's period, with -1 for a timer that is not set.
    struct Case { const char* tags; int cmd; QList<quint64> to1, to2; int curSec; int killPeriod; };
    // Commands 41, 42 and 43 send the codes 2, 1 and 3. In the first row SEC 3 with NTH 2 picks
    // position 1, so only the second window gets code 2 and the current instance becomes 1.
    // Without "SEC" in the text, both windows are addressed.
    const Case cases[] = {
        {"<SEC>3</SEC><NTH>2</NTH>", 41, {}, {2}, 1, -1},
        {"", 41, {2}, {2}, 9, -1},                            // everyone; the current instance untouched
        {"<SEC>3</SEC><NTH>1</NTH>", 42, {1}, {}, 9, -1},
        {"<CLOSESEC>5</CLOSESEC>", 42, {}, {}, 9, -1},        // "SEC" inside CLOSESEC: instance (0, 0)
        {"", 42, {1}, {1}, 9, -1},
        {"<MSG>NOFORCE</MSG>", 43, {3}, {3}, 9, 3000},        // "FORCE" anywhere
        {"<SEC>3</SEC><NTH>1</NTH>", 43, {3}, {}, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cmd) + " " + c.tags);
        t1.messages.clear();
        t2.messages.clear();
        // 9 is no position in a list of two instances, so a row that leaves the current instance
        // alone can be told from one that sets it.
        m_frame->Traders().SetCurrent(9);
        // Stopped before each row, otherwise the 3000 set by the "FORCE" row would still be there
        // in the next one.
        m_frame->Timers().KillTimer(MainTimer::TIMER_KILLTRADER);
        Packet(QStringLiteral("<PKT><GBN>9000</GBN><CMD>%1</CMD>%2</PKT>").arg(c.cmd).arg(c.tags),
               PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        DrainPosted();   // the commands go out without waiting
        EXPECT_EQ(t1.Commands(), c.to1);
        EXPECT_EQ(t2.Commands(), c.to2);
        // Every command carries the main frame's handle as its second value, whichever window it
        // went to.
        for (const auto& m : t1.messages + t2.messages) {
            if (m.message == Msg::WM_TRADER_COMMAND) {
                EXPECT_EQ(m.l, m_frame->Handle());
            }
        }
        EXPECT_EQ(m_frame->Traders().Current(), c.curSec);
        EXPECT_EQ(m_frame->Timers().Period(MainTimer::TIMER_KILLTRADER), c.killPeriod);
    }

    // A window that went away receives nothing.
    t2.bus.reset();
    t1.messages.clear();
    Packet("<PKT><GBN>9000</GBN><CMD>42</CMD></PKT>", PacketOrigin::PageCommand());
    DrainPosted();
    EXPECT_EQ(t1.Commands(), QList<quint64>{1});

    // The tray's instance item sends code 2 and moves the launch start.
    t1.messages.clear();
    m_frame->Traders().SetCurrent(9);
    m_frame->OnCommand(1031);
    m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
    DrainPosted();
    EXPECT_EQ(t1.Commands(), QList<quint64>{2});
    EXPECT_EQ(m_frame->Traders().Current(), 0);

    // Command 46 forgets the instances at once and leaves ending the processes to the timer, here
    // with a period of 1000 instead of the 3000 after "FORCE".
    Packet("<PKT><GBN>9000</GBN><CMD>46</CMD></PKT>", PacketOrigin::PageCommand());
    EXPECT_TRUE(m_frame->Traders().Instances().isEmpty());
    EXPECT_EQ(m_frame->Timers().Period(MainTimer::TIMER_KILLTRADER), 1000);
    // Stopped so that no tick goes looking for processes to end once this test is over.
    m_frame->Timers().KillTimer(MainTimer::TIMER_KILLTRADER);
}

TEST_F(Dispatch, PagePacketsGoToTheirTradingProgram) {
    TraderWindow t1("trader(3.1)");
    // The instances are (3, 1) and (4, 1), and just the first gets a window below. The second
    // serves as the known but unregistered case.
    Login("3,4", "1,1");
    m_frame->BusSendMessage(Msg::WM_TRADER_REGISTER, 31, t1.Handle());
    const QString text = QStringLiteral("<PKT><GBN>5</GBN><SEC>3</SEC><NTH>1</NTH><T>한글</T></PKT>");
    Packet(text, PacketOrigin::PagePacket());
    // Sent without waiting: it arrives from the event loop.
    EXPECT_TRUE(t1.packets.isEmpty());
    EXPECT_TRUE(WaitFor([&] { return !t1.packets.isEmpty(); }));
    EXPECT_EQ(t1.packets, QStringList{text});
    // Unregistered instance, unknown instance, other origins: nothing is sent.
    Packet("<PKT><GBN>5</GBN><SEC>4</SEC><NTH>1</NTH></PKT>", PacketOrigin::PagePacket());
    Packet("<PKT><GBN>5</GBN><SEC>8</SEC><NTH>1</NTH></PKT>", PacketOrigin::PagePacket());
    Packet(text, PacketOrigin::PageCommand());
    CPacket p{text};
    // Messages arrive in the order they were sent, so when this one comes in as the second packet,
    // none of the three before it was sent.
    m_frame->CopyData().Send(t1.Handle(), p);   // a marker after them
    EXPECT_TRUE(WaitFor([&] { return t1.packets.size() == 2; }));
    EXPECT_EQ(t1.packets, QStringList({text, text}));
    // Each copy-data message names the main frame as its sender.
    EXPECT_EQ(t1.senders, (QList<quint64>{m_frame->Handle(), m_frame->Handle()}));
    // Copied first, because the handle can no longer be asked for once the bus window is gone.
    const WindowHandle gone = t1.Handle();
    t1.bus.reset();
    m_frame->CopyData().Send(gone, p);   // harmless
}

TEST_F(Dispatch, CopyDataReachesTheMainPageOrANotification) {
    // Turns the alarm off beforehand, so that the notification at the end cannot be explained by
    // the alarm setting.
    StoreConfig("<ALARM>OFF</ALARM>");
    CMyBrowserFrame* main = m_frame->GetMainPageWindow();
    ASSERT_TRUE(WaitForBrowser(main));
    const QString text = QStringLiteral("<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>x</DLGTIT><T>한글</T></PKT>");
    const QByteArray withNul = CPacket(text).ToAnsi();
    ASSERT_TRUE(withNul.endsWith('\0'));
    // Peers may send the text with or without the closing NUL. Both forms must give the same
    // script, with the Korean text intact after the trip through the ANSI bytes.
    for (const QByteArray& bytes : {withNul, withNul.left(withNul.size() - 1)}) {
        BrowserOf(main)->scripts.clear();
        EXPECT_EQ(m_frame->CopyData().Receive(Msg::COPYDATA_PACKET, bytes), 0);
        // Through the page's bounded queue, as every packet for a page.
        EXPECT_TRUE(WaitFor([&] { return !BrowserOf(main)->scripts.isEmpty(); }));
        // Compares the entire list, so a second script for the same packet would fail too.
        EXPECT_EQ(BrowserOf(main)->scripts, QStringList{ScriptFor(text)});
    }
    EXPECT_EQ(m_frame->Registry().Live().size(), 1) << "a host command is not run from another program";

    // Another data kind is not a packet.
    BrowserOf(main)->scripts.clear();
    // The same bytes under data kind 1 are answered with 0 and dropped, which shows that the kind
    // decides and not the content.
    EXPECT_EQ(m_frame->BusCopyData(0, 1, withNul), 0);
    EXPECT_TRUE(BrowserOf(main)->scripts.isEmpty());

    // Kind 2005 shows a notification whatever the alarm switch says, unfilled.
    const int before = NotiWindows().size();
    // The call returns after the packet has been handled, so the notification can be counted
    // directly without waiting.
    EXPECT_EQ(WindowBus::CopyData(m_frame->Handle(), 0, Msg::COPYDATA_PACKET,
                                  CPacket(QStringLiteral("<PKT><GBN>2005</GBN><MSG>m</MSG></PKT>")).ToAnsi()), 0);
    ASSERT_EQ(NotiWindows().size(), before + 1);
    EXPECT_FALSE(NotiWindows().last()->Packet().Contains("CLOSESEC"));
    // An alert that comes this way is not copied to the page, unlike one from the broker.
    EXPECT_TRUE(BrowserOf(main)->scripts.isEmpty());
}

TEST_F(Dispatch, PageCommands) {
    CMyBrowserFrame* chat1 = OpenFrame("c1", 2);
    QPointer<CMyBrowserFrame> chat2 = OpenFrame("c2", 2);
    CMyBrowserFrame* trader = OpenFrame("t", 5);
    CMyBrowserFrame* plain = OpenFrame("p", 3);

    Packet("<PKT><GBN>9000</GBN><CMD>45</CMD><V>\"q\"</V></PKT>", PacketOrigin::PageCommand());
    // The quotes in V have to be escaped inside the script's own string, so the expected text is
    // again built through the packet class. Command 45 uses a page function of its own and goes to
    // the window of kind 5, not to the plain one.
    const QString q7t = QStringLiteral("JSQ7TRecv(\"") +
                        CPacket(QStringLiteral("<PKT><GBN>9000</GBN><CMD>45</CMD><V>\"q\"</V></PKT>")).GetScriptText() +
                        QStringLiteral("\")");
    EXPECT_TRUE(BrowserOf(trader)->scripts.contains(q7t));
    EXPECT_FALSE(BrowserOf(plain)->scripts.contains(q7t));

    Packet(QStringLiteral("<PKT><GBN>9000</GBN><CMD>26</CMD><MSG>%1</MSG></PKT>").arg(QString(300, 'm')),
           PacketOrigin::PageCommand());
    // A text of 300 characters is cut to 255 for the balloon.
    EXPECT_EQ(m_frame->Tray()->LastBalloon(), QString(255, 'm'));

    // Guarded before command 25 closes the chat windows, since the plain pointer would be left
    // dangling.
    QPointer<CMyBrowserFrame> c1(chat1);
    Packet("<PKT><GBN>9000</GBN><CMD>25</CMD></PKT>", PacketOrigin::PageCommand());
    EXPECT_TRUE(WaitFor([&] { return !c1 && !chat2; }));
    // The frames that remain keep the order in which they were opened.
    EXPECT_TRUE(WaitFor([&] { return m_frame->Registry().Live() == (QVector<CMyBrowserFrame*>{trader, plain}); }));
}

TEST_F(Dispatch, ShowMainPageCommandReloadsOrNavigates) {
    CMyBrowserFrame* main = m_frame->GetMainPageWindow();
    ASSERT_TRUE(WaitForBrowser(main));
    ShowWindowCmd(main, ShowCmd::Minimize);
    Packet("<PKT><GBN>9000</GBN><CMD>51</CMD></PKT>", PacketOrigin::PageCommand());
    // Without a URL the page is reloaded where it is. With one, as below, it is navigated and the
    // reload count stays at 1.
    EXPECT_EQ(BrowserOf(main)->reloads, 1);
    EXPECT_FALSE(IsIconic(main));
    Packet("<PKT><GBN>9000</GBN><CMD>51</CMD><URL>news.aspx</URL></PKT>", PacketOrigin::PageCommand());
    EXPECT_EQ(BrowserOf(main)->reloads, 1);
    EXPECT_EQ(BrowserOf(main)->loaded.last(), ResolvePageUrl("news.aspx"));
    EXPECT_EQ(m_frame->Registry().Live().size(), 1);
}

TEST_F(Dispatch, MainPageMadeAheadStaysHiddenUntilTheStartupTimer) {
    m_frame->Registry().PrepareMainPage(QStringLiteral("oTide"));
    ASSERT_EQ(m_frame->Registry().Live().size(), 1);
    CMyBrowserFrame* main = m_frame->Registry().Live().first();
    EXPECT_EQ(main->FrameTp(), 1);
    ASSERT_TRUE(WaitForBrowser(main)) << "its page loads while it waits";
    EXPECT_FALSE(main->isVisible());
    m_frame->Registry().PrepareMainPage(QStringLiteral("oTide"));
    EXPECT_EQ(m_frame->Registry().Live().size(), 1) << "made once";
    // Taken after the page has its browser, so that any further load caused by showing it would
    // raise the count.
    const qsizetype loads = BrowserOf(main)->loaded.size();

    m_frame->Timers().SetTimer(MainTimer::TIMER_STARTUP, 1000);
    m_frame->Timers().Fire(MainTimer::TIMER_STARTUP);
    EXPECT_EQ(m_frame->GetMainPageWindow(), main);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(BrowserOf(main)->loaded.size(), loads) << "shown as it is, not loaded again";
    // Hidden by the user afterwards, it stays hidden for anything that only looks it up.
    m_frame->OnCommand(kCmdHide);
    // Looking the page up returns it without showing it, so code that merely needs the page cannot
    // bring back a window the user has hidden.
    EXPECT_EQ(m_frame->GetMainPageWindow(), main);
    EXPECT_FALSE(main->isVisible());
}

TEST_F(Dispatch, StartupAndVersionTimers) {
    EXPECT_EQ(m_startPeriodMs, 1000) << "the main page comes one second after the start";
    // Set again and fired by hand, so the start-up step runs now rather than a second later.
    m_frame->Timers().SetTimer(MainTimer::TIMER_STARTUP, 1000);
    m_frame->Timers().Fire(MainTimer::TIMER_STARTUP);
    EXPECT_FALSE(m_frame->Timers().IsActive(MainTimer::TIMER_STARTUP));
    EXPECT_EQ(m_frame->Timers().Period(MainTimer::TIMER_VERCHECK), 15000);
    CMyBrowserFrame* main = m_frame->GetMainPageWindow();
    ASSERT_TRUE(main && main->isVisible());
    ASSERT_TRUE(WaitForBrowser(main));

    m_frame->OnCommand(kCmdHide);
    EXPECT_FALSE(main->isVisible());
    // While the main page is hidden the check is not sent, and the timer stays active so that a
    // later tick tries again.
    m_frame->Timers().Fire(MainTimer::TIMER_VERCHECK);
    EXPECT_FALSE(BrowserOf(main)->scripts.contains("JSVerCheck('1.5')"));
    EXPECT_TRUE(m_frame->Timers().IsActive(MainTimer::TIMER_VERCHECK));

    m_frame->OnTrayLeftClick();
    EXPECT_TRUE(main->isVisible());
    // Now that the page is visible, this tick sends the check once and ends the timer.
    m_frame->Timers().Fire(MainTimer::TIMER_VERCHECK);
    EXPECT_EQ(BrowserOf(main)->scripts.count("JSVerCheck('1.5')"), 1);
    EXPECT_FALSE(m_frame->Timers().IsActive(MainTimer::TIMER_VERCHECK));

    ShowWindowCmd(main, ShowCmd::Minimize);
    m_frame->OnCommand(kCmdRefresh);
    EXPECT_FALSE(IsIconic(main));
    EXPECT_EQ(BrowserOf(main)->reloads, 1);
}

TEST_F(Dispatch, ExitAsksAndClosesOnYes) {
    QSignalSpy closed(m_frame, &CMainFrame::closed);
    m_dialogs.answer = false;
    m_frame->OnCommand(kCmdExit);
    ASSERT_EQ(m_dialogs.questions, QStringList{QStringLiteral("oTide 을 종료하시겠습니까?")});
    // Gives a posted close time to arrive. Checking at once would pass even if the answer "no"
    // were ignored.
    Spin(100);
    EXPECT_EQ(closed.count(), 0);

    m_dialogs.answer = true;
    m_frame->OnCommand(kCmdExit);
    EXPECT_EQ(closed.count(), 0) << "the close is posted";
    EXPECT_TRUE(WaitFor([&] { return closed.count() == 1; }));
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}

// Stands after main, which makes no difference: googletest registers tests during static
// initialisation, before main runs.
TEST_F(Dispatch, KillTraderTimerEndsOneProcessPerTickAndStopsOnTheThird) {
    // Two processes whose executable is a copy of sleep under a name of this test's own.
    QTemporaryDir bin;
    // The process id keeps the name apart from other programs and from a parallel run of this
    // test, since the timer finds its processes by executable name.
    const QString name = QStringLiteral("XQ7T%1.EXE").arg(QCoreApplication::applicationPid());
    const QString exe = bin.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    // The owner needs the execute permission to start the copy.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Declared after the directory and so destroyed before it. QProcess kills a child that is
    // still running on destruction, so no copy of sleep outlives a failed test.
    QProcess a, b;
    a.start(exe, {"30"});
    b.start(exe, {"30"});
    ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
    // The name is written in lower case while the file has capitals, so the search must ignore
    // case to find the processes.
    WriteIni(QStringLiteral("EXEFILE=%1\n").arg(name.toLower()));

    Packet("<PKT><GBN>9000</GBN><CMD>46</CMD></PKT>", PacketOrigin::PageCommand());
    TimerSet& t = m_frame->Timers();
    ASSERT_TRUE(t.IsActive(MainTimer::TIMER_KILLTRADER));
    auto running = [&] { return int(a.state() != QProcess::NotRunning) + int(b.state() != QProcess::NotRunning); };
    // Waits at most 100 rounds of twice 20 ms, about 4 seconds. The waits are also what lets
    // QProcess notice an ended child, as no event loop runs here. It returns the real count, so a
    // failure shows how many are left.
    auto settle = [&](int expected) {
        for (int i = 0; i < 100 && running() != expected; ++i) {
            a.waitForFinished(20);
            b.waitForFinished(20);
        }
        return running();
    };
    // Each tick ends a single process: two become one here and none after the next tick. The timer
    // stays active both times, because a tick that found something cannot know whether more is
    // left.
    t.Fire(MainTimer::TIMER_KILLTRADER);
    EXPECT_EQ(settle(1), 1);
    EXPECT_TRUE(t.IsActive(MainTimer::TIMER_KILLTRADER));
    t.Fire(MainTimer::TIMER_KILLTRADER);
    EXPECT_EQ(settle(0), 0);
    EXPECT_TRUE(t.IsActive(MainTimer::TIMER_KILLTRADER));
    t.Fire(MainTimer::TIMER_KILLTRADER);   // nothing left to end: the timer stops
    EXPECT_FALSE(t.IsActive(MainTimer::TIMER_KILLTRADER));
}
