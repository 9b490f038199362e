/*
 * Exercises a browser frame and its view as one unit: a frame is built from a packet, a fake
 * browser is announced to its view, and page packets or hand-fired timers then drive it. Effects
 * are read back from three places: the scripts and loads the fake browser recorded, the window
 * rectangles, and the calls the fake main window recorded. Closings and deletions are posted, so
 * they show after Pump() has run. The frame and its view each own a TimerSet, and the same ids
 * mean different things in the two.
 */
#include "FakeMainWindow.h"

#include "browser/ClientApp.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/ExternalUrl.h"
#include "platform/Platform.h"
#include "platform/TimerSet.h"
#include "windows/WindowMath.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Extends the shared fixture with a frame that already has its browser, and with clean-up of two
// program-wide settings, the start packet's URI and the URL opener, so that one test cannot colour
// the next.
class FrameTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The start packet is reached through App and outlives a test. A URI left in it would be
        // handed to the first page whose frame timer 50002 fires.
        App::StartPacket().RemoveTag("URI");
    }
    void TearDown() override {
        WindowTest::TearDown();
        // The opener a test installs captures that test's local variables, so it must not stay in
        // place for later tests.
        SetUrlOpenerForTests(nullptr);
    }

    // A shown frame whose browser has been announced (not loading unless asked).
    CMyBrowserFrame* Open(const QString& packet, std::shared_ptr<FakeBrowser>* browser = nullptr,
                          bool loading = false) {
        // Nothing here deletes the frame. Closing it leads to its deletion, after which the
        // QPointer in opened reads null and TearDown skips it.
        auto* frame = new CMyBrowserFrame();
        EXPECT_TRUE(frame->CreateFromPacket(CPacket(packet)));
        frame->show();
        // Ids follow the number of windows opened so far, so the first frame of a test gets
        // browser 1 and the second gets 2. The fake's window is a child of the view, which lets
        // the view lay it out.
        auto fake = std::make_shared<FakeBrowser>(int(opened.size()) + 1, false, new QWidget(frame->View()));
        // Set before the announcement, so the view meets the browser in the state the test asked
        // for.
        fake->loading = loading;
        frame->View()->OnBrowserCreated(fake->GetIdentifier(), fake);
        if (browser) *browser = fake;
        opened.push_back(frame);
        Pump();
        return frame;
    }

    // Plays the page's side: the packet goes in where the view receives page packets. The pump
    // lets posted closings finish, so the frame may be deleted on return; callers that expect this
    // hold it in a QPointer.
    void Page(CMyBrowserFrame* frame, const QString& text) {
        frame->View()->OnPagePacket(Packet(text));
        Pump();
    }
};

// Has no TP, which gives kind 3. As edges the rectangle is 50, 60, 350, 260, since 50 + 300 = 350
// and 60 + 200 = 260.
const char* kSmall = "<PKT><XX>50</XX><YY>60</YY><WW>300</WW><HH>200</HH><DLGTIT>page</DLGTIT></PKT>";

}  // namespace

TEST_F(FrameTest, CreationPlacesRegistersAndAnnouncesTheBrowser) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b);
    EXPECT_EQ(WindowRect(f), (WinRect{50, 60, 350, 260}));
    EXPECT_EQ(f->windowTitle(), "page");
    EXPECT_EQ(f->FrameTp(), 3);
    EXPECT_EQ(main.registered, std::vector<quint64>{f->FrameId()});
    EXPECT_TRUE(b->dropDisabled);
    // The delivery tick runs only while packets wait; the load watchdog starts at once.
    EXPECT_FALSE(f->View()->Timers().IsActive(50001));
    f->View()->QueuePacket(Packet("<PKT><GBN>7</GBN></PKT>"));
    EXPECT_EQ(f->View()->Timers().Period(50001), 100);
    EXPECT_EQ(f->View()->Timers().Period(50002), 5000);
    // The page sits inside a 1-pixel margin of the view, which fills the client area.
    EXPECT_EQ(f->View()->geometry(), f->rect().adjusted(Metrics::kCxFrame, Metrics::kCyFrame,
                                                          -Metrics::kCxFrame, -Metrics::kCyFrame));
    EXPECT_EQ(b->GetWindowHandle()->geometry(), f->View()->rect().adjusted(1, 1, -1, -1));
}

TEST_F(FrameTest, PacketsQueuedWhileLoadingArriveInOrderOnePerTickAfterLoading) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b, true);
    for (int i = 1; i <= 3; ++i)
        f->View()->QueuePacket(Packet(QString("<PKT><GBN>2005</GBN><N>%1</N></PKT>").arg(i)));
    TimerSet& t = f->View()->Timers();
    // A tick during loading leaves the queue as it is: packets are neither sent nor lost, so all
    // three are still there after two ticks.
    t.Fire(50001);
    t.Fire(50001);
    EXPECT_TRUE(b->scripts.isEmpty());
    EXPECT_EQ(f->View()->QueueSize(), 3u);

    b->loading = false;
    // Gives the fake a current address, which the script calls are expected to carry as their
    // script URL.
    b->loaded << "http://127.0.0.1:1/page";
    for (int i = 1; i <= 3; ++i) {
        // One tick takes one packet from the front, so the script count equals i and the newest
        // script holds number i.
        t.Fire(50001);
        ASSERT_EQ(b->scripts.size(), i);
        EXPECT_EQ(b->scripts.last(), QString("JSRecv(\"<PKT><GBN>2005</GBN><N>%1</N></PKT>\")").arg(i));
    }
    EXPECT_EQ(b->scriptUrl, "http://127.0.0.1:1/page");
    EXPECT_EQ(b->scriptLine, 0);
    // The fourth tick meets an empty queue and must not repeat the last packet.
    t.Fire(50001);
    EXPECT_EQ(b->scripts.size(), 3);
    EXPECT_EQ(f->View()->QueueSize(), 0u);
}

TEST_F(FrameTest, PacketsQueuedBeforeTheBrowserWaitForIt) {
    // Built by hand because Open announces a browser at once, and here the packet has to be queued
    // first.
    auto* f = new CMyBrowserFrame();
    ASSERT_TRUE(f->CreateFromPacket(CPacket(QString(kSmall))));
    opened.push_back(f);
    f->View()->QueuePacket(Packet("<PKT><GBN>1</GBN></PKT>"));
    f->View()->ExecuteScript("ignored()");   // no browser yet: nothing happens
    auto b = std::make_shared<FakeBrowser>();
    f->View()->OnBrowserCreated(1, b);
    f->View()->Timers().Fire(50001);
    EXPECT_EQ(b->scripts, QStringList{"JSRecv(\"<PKT><GBN>1</GBN></PKT>\")"});
}

TEST_F(FrameTest, WatchdogReloadsOnlyWhileStillLoading) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b, true);
    TimerSet& t = f->View()->Timers();
    // Each firing while the page is loading asks for one reload and keeps the timer at its period,
    // so two firings give two reloads.
    t.Fire(50002);
    t.Fire(50002);
    EXPECT_EQ(b->reloads, 2);
    EXPECT_EQ(t.Period(50002), 5000);
    b->loading = false;
    // The first firing that finds loading finished stops the timer without a reload.
    t.Fire(50002);
    EXPECT_EQ(b->reloads, 2);
    EXPECT_FALSE(t.IsActive(50002));
}

TEST_F(FrameTest, CloseCommandHidesMainPageClosesOthersAndCanEndTheProgram) {
    // The hide text is pasted into the close packet as it stands. The hidden column is compared
    // just for frames that survive, because a closed one is deleted by then.
    const struct { const char* name; int kind; const char* hide; bool hidden; bool closed; int mainCloses; } cases[] = {
        {"main page without HIDE hides", 1, "", true, false, 0},
        {"other frame without HIDE closes", 3, "", true, true, 0},
        {"chat frame with HIDE 0 closes", 2, "<HIDE>0</HIDE>", true, true, 0},
        {"HIDE 1 hides any frame", 3, "<HIDE>1</HIDE>", true, false, 0},
        {"HIDE 2 ends the program", 3, "<HIDE>2</HIDE>", false, false, 1},
    };
    for (const auto& c : cases) {
        // Assigned in place: the object App was given in SetUp keeps its address while its
        // recorded calls start again from nothing.
        main = FakeMainWindow();
        std::shared_ptr<FakeBrowser> b;
        QPointer<CMyBrowserFrame> f =
            Open(QString("<PKT><TP>%1</TP><XX>0</XX><YY>0</YY><WW>200</WW><HH>200</HH></PKT>").arg(c.kind), &b);
        // Read now, since the frame may be gone when the unregistration is checked.
        const quint64 id = f->FrameId();
        Page(f, QString("<PKT><GBN>9000</GBN><CMD>1</CMD>%1</PKT>").arg(c.hide));
        EXPECT_EQ(f.isNull(), c.closed) << c.name;
        if (f) {
            EXPECT_EQ(!f->isVisible(), c.hidden) << c.name;
        }
        EXPECT_EQ(b->closed, c.closed) << c.name;
        // Closing from the page asks the browser politely, without the force flag.
        if (c.closed) {
            EXPECT_FALSE(b->closeForced) << c.name;
        }
        EXPECT_EQ(main.unregistered, c.closed ? std::vector<quint64>{id} : std::vector<quint64>{}) << c.name;
        EXPECT_EQ(main.closes, c.mainCloses) << c.name;
        EXPECT_TRUE(main.received.empty()) << c.name;
        // Frames that were merely hidden, or that asked for the program's end, are still alive and
        // are closed before the next round.
        if (f) f->close();
        Pump();
    }
}

TEST_F(FrameTest, GeometryQuestionIsAnsweredThroughThePageAndMovesWhenAsked) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b);
    // CALL 1 asks for the geometry without changing it. The answer joins the view's packet queue,
    // so it reaches the page with the next delivery tick.
    Page(f, "<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL></PKT>");
    EXPECT_EQ(WindowRect(f), (WinRect{50, 60, 350, 260}));
    f->View()->Timers().Fire(50001);
    ASSERT_EQ(b->scripts.size(), 1);
    const QString s = b->scripts.first();
    // The answer begins with the request's own tags and appends the measurements.
    EXPECT_TRUE(s.startsWith("JSRecv(\"<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL>")) << s.toStdString();
    for (const char* part : {"<XX>50</XX>", "<YY>60</YY>", "<WW>300</WW>", "<HH>200</HH>", "<CYCAPTION>23</CYCAPTION>",
                             "<CXFRAME>4</CXFRAME>", "<CYFRAME>4</CYFRAME>", "<CXBORDER>1</CXBORDER>",
                             "<CYBORDER>1</CYBORDER>"})
        EXPECT_TRUE(s.contains(part)) << part;

    // Sides not named keep their values: XX moves the left edge from 50 to 100, and with the width
    // still 300 the right edge goes from 350 to 400.
    Page(f, "<PKT><GBN>9000</GBN><CMD>19</CMD><XX>100</XX></PKT>");
    EXPECT_EQ(WindowRect(f), (WinRect{100, 60, 400, 260}));
    // LOGOUT gives a 400 by 600 window in the bottom right corner of the 800 by 560 work area:
    // left is 800 - 400 = 400, top is 560 - 600 = -40. The top is not clamped to the screen.
    Page(f, "<PKT><GBN>9000</GBN><CMD>19</CMD><LOGOUT>1</LOGOUT></PKT>");
    EXPECT_EQ(WindowRect(f), (WinRect{400, -40, 800, 560}));
    EXPECT_TRUE(main.received.empty());
}

TEST_F(FrameTest, OtherPacketsReachTheMainFrameWithTheirOrigin) {
    CMyBrowserFrame* f = Open(kSmall);
    // Code -1 means the packet names the frame as its origin. Packets of kind 9000 with a missing
    // or unknown CMD take that route, while 9009 and packets without GBN arrive under code 2 with
    // no window.
    const struct { const char* text; int code; bool fromFrame; } cases[] = {
        {"<PKT><GBN>9009</GBN><LOADING>1</LOADING></PKT>", 2, false},
        {"<PKT><MSG>no kind</MSG></PKT>", 2, false},
        {"<PKT><GBN>9000</GBN></PKT>", -1, true},
        {"<PKT><GBN>9000</GBN><CMD>42</CMD></PKT>", -1, true},
        {"<PKT><GBN>9000</GBN><CMD>20</CMD></PKT>", 0, false},   // kind 3 without TP 4
    };
    for (const auto& c : cases) {
        main.received.clear();
        Page(f, c.text);
        // Stops the test when the count is wrong, so that received[0] below is not read from an
        // empty list.
        ASSERT_NO_FATAL_FAILURE(ExpectForwarded(c.text, c.code));
        EXPECT_EQ(main.received[0].window, c.fromFrame ? f : nullptr) << c.text;
    }
    EXPECT_EQ(WindowRect(f), (WinRect{50, 60, 350, 260}));
}

TEST_F(FrameTest, ChatFrameReopensWhereItClosedUnlessClosedMinimised) {
    // Carries no XX or YY, which leaves the place to what an earlier chat frame stored.
    const QString chat = "<PKT><TP>2</TP><WW>300</WW><HH>200</HH><DLGTIT>chat</DLGTIT></PKT>";
    QPointer<CMyBrowserFrame> first = Open(chat);
    MoveWindow(first, {10, 20, 330, 270});
    first->close();
    Pump();
    ASSERT_TRUE(first.isNull());

    QPointer<CMyBrowserFrame> second = Open(chat);
    // The stored rectangle also beats the packet's size: it is 320 by 250, while WW and HH ask for
    // 300 by 200.
    EXPECT_EQ(WindowRect(second), (WinRect{10, 20, 330, 270}));
    MoveWindow(second, {30, 40, 350, 290});
    // Closing while minimised stores nothing, so the third frame gets the first one's rectangle
    // and not the one set just above.
    second->showMinimized();
    Pump();
    second->close();
    Pump();

    CMyBrowserFrame* third = Open(chat);
    EXPECT_EQ(WindowRect(third), (WinRect{10, 20, 330, 270}));
}

TEST_F(FrameTest, SideWindowOfAChatFrameFollowsItsOpenerAndClosesWithIt) {
    main.openSideWindows = true;
    QPointer<CMyBrowserFrame> chat = Open("<PKT><TP>2</TP><XX>50</XX><YY>50</YY><WW>200</WW><HH>200</HH>"
                                          "<DLGTIT>chat</DLGTIT></PKT>");
    // Fixes the starting place, because the numbers below are worked out from a right edge of 250.
    MoveWindow(chat, {50, 50, 250, 250});
    Pump();
    Page(chat, "<PKT><GBN>9000</GBN><CMD>20</CMD><TP>4</TP><URL>side.aspx</URL></PKT>");
    ASSERT_EQ(main.received.size(), 1u);
    CPacket sent(main.received[0].text);
    EXPECT_EQ(main.received[0].window, chat.data());
    EXPECT_EQ(sent.GetValue("DLGTIT", ""), "chat,s");
    // The side window overlaps the chat by one frame width: 250 - 4 = 246, and with the chat's
    // width of 200 it ends at 446.
    EXPECT_EQ(sent.GetInt("XX", 0), 250 - Metrics::kCxFrame);
    EXPECT_EQ(sent.GetInt("YY", 0), 50);
    EXPECT_EQ(sent.GetInt("WW", 0), 200);
    EXPECT_EQ(sent.GetInt("HH", 0), 200);
    ASSERT_EQ(main.sideWindows.size(), 1);
    QPointer<CMyBrowserFrame> side = main.sideWindows[0];
    EXPECT_EQ(WindowRect(side), (WinRect{246, 50, 446, 250}));

    MoveWindow(chat, {100, 80, 300, 280});
    Pump();
    EXPECT_EQ(WindowRect(side), (WinRect{300 - Metrics::kCxFrame, 80, 500 - Metrics::kCxFrame, 280}));

    // Off the desktop: the side window stays where it is.
    const WinRect desk = GetDesktopRect();
    // The chat ends 50 pixels before the desktop's right edge, so a side window 200 wide would
    // start 54 before that edge and reach 146 past it.
    MoveWindow(chat, {desk.right - 250, 80, desk.right - 50, 280});
    Pump();
    EXPECT_EQ(WindowRect(side), (WinRect{300 - Metrics::kCxFrame, 80, 500 - Metrics::kCxFrame, 280}));

    // Page command 29 with V 0 detaches it.
    Page(side, "<PKT><GBN>9000</GBN><CMD>29</CMD><V>0</V></PKT>");
    MoveWindow(chat, {0, 0, 200, 200});
    Pump();
    EXPECT_EQ(WindowRect(side), (WinRect{300 - Metrics::kCxFrame, 80, 500 - Metrics::kCxFrame, 280}));

    // Taken before the close, since the side window is deleted along with the chat.
    const quint64 sideId = side->FrameId();
    // Detaching ends the following but not the shared closing: the side window still goes when the
    // chat does.
    chat->close();
    Pump();
    EXPECT_TRUE(side.isNull());
    // Searched for rather than compared as a whole list, as the chat posts its own id too.
    EXPECT_NE(std::find(main.unregistered.begin(), main.unregistered.end(), sideId), main.unregistered.end());
}

TEST_F(FrameTest, SideWindowAtTheRightEdgeMovesTheChatLeft) {
    main.openSideWindows = true;
    CMyBrowserFrame* chat = Open("<PKT><TP>2</TP><XX>500</XX><YY>0</YY><WW>200</WW><HH>200</HH></PKT>");
    MoveWindow(chat, {500, 0, 700, 200});
    Page(chat, "<PKT><GBN>9000</GBN><CMD>20</CMD></PKT>");
    ASSERT_EQ(main.received.size(), 1u);
    CPacket sent(main.received[0].text);
    EXPECT_EQ(sent.GetInt("XX", 0), 600);   // flush with the work area's right edge
    // Placed beside the chat, the side window would span 696 to 896 in a work area 800 wide, so it
    // is 96 too far. It is put at 800 - 200 = 600 and the chat gives way by the same 96, to 404
    // through 604.
    const int over = 700 - Metrics::kCxFrame + 200 - 800;
    EXPECT_EQ(WindowRect(chat), (WinRect{500 - over, 0, 700 - over, 200}));
}

TEST_F(FrameTest, OpacityClampsAndClosingMakesOpaque) {
    QPointer<CMyBrowserFrame> f = Open(kSmall);
    Page(f, "<PKT><GBN>9000</GBN><CMD>21</CMD><V>50</V></PKT>");
    EXPECT_EQ(f->Opacity(), 50);
    // Percent becomes a byte, rounded down: 255 * 50 / 100 is 127.5, hence 127.
    EXPECT_NEAR(f->windowOpacity(), 127 / 255.0, 0.01);
    f->SetOpacity(0);
    // Two limits apply. The stored value is clamped to 1, and the window itself does not go below
    // 51 of 255, so it stays visible.
    EXPECT_EQ(f->Opacity(), 1);
    EXPECT_NEAR(f->windowOpacity(), 51 / 255.0, 0.01);
    Page(f, "<PKT><GBN>9000</GBN><CMD>21</CMD><V>100</V></PKT>");
    EXPECT_EQ(f->Opacity(), 100);
    EXPECT_DOUBLE_EQ(f->windowOpacity(), 1.0);
    f->SetOpacity(30);
    f->close();
    // Readable without a QPointer check because no pump has run since close(), so the deferred
    // deletion is still pending.
    EXPECT_DOUBLE_EQ(f->windowOpacity(), 1.0);
}

TEST_F(FrameTest, RegionCutsTheSizingBorderAndGaps) {
    CMyBrowserFrame* f = Open("<PKT><XX>0</XX><YY>0</YY><WW>300</WW><HH>200</HH><XGAP>0</XGAP><YGAP>5</YGAP></PKT>");
    // The visible region loses the sizing border plus the gap on both sides. With a border of 4
    // and XGAP 0 the width is 300 - 8 = 292; vertically YGAP adds 5 at the top and 5 at the
    // bottom.
    EXPECT_EQ(f->mask().boundingRect(), QRect(Metrics::kCxFrame, Metrics::kCyFrame + 5, 300 - 2 * Metrics::kCxFrame,
                                              200 - 2 * (Metrics::kCyFrame + 5)));
    // The region must be cut again after each resize, otherwise the old mask would hide the added
    // area.
    MoveWindow(f, {0, 0, 400, 300});
    Pump();
    EXPECT_EQ(f->mask().boundingRect().width(), 400 - 2 * Metrics::kCxFrame);
    EXPECT_EQ(f->LastRect(), (WinRect{0, 0, 400, 300}));
}

TEST_F(FrameTest, TradingPageHasItsMinimumSize) {
    CMyBrowserFrame* f = Open("<PKT><TP>5</TP></PKT>");
    // Without a position or size, kind 5 opens at the origin at 1295 by 800, even though the
    // test's work area is smaller. Its minimum height is lower than that, 760.
    EXPECT_EQ(WindowRect(f), (WinRect{0, 0, 1295, 800}));
    EXPECT_EQ(f->minimumSize(), QSize(1295, 760));
    CMyBrowserFrame* g = Open("<PKT><TP>3</TP></PKT>");
    EXPECT_EQ(g->minimumSize(), QSize(100, 20));
}

TEST_F(FrameTest, TimersReloadAnEmptyPageAndHandTheStartAddressOnce) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b);
    // These are the frame's own timers, which run as a chain: 50000 starts 50001, and 50001 starts
    // 50002. They are separate from the view's timers of the same ids.
    TimerSet& t = f->Timers();
    EXPECT_EQ(t.Period(50000), 10);
    t.Fire(50000);
    EXPECT_FALSE(t.IsActive(50000));
    EXPECT_EQ(t.Period(50001), 2000);
    // A browser with no document at the 50001 check gets one reload past the cache; the check then
    // stops instead of repeating.
    b->hasDocument = false;
    t.Fire(50001);
    EXPECT_EQ(b->reloadsIgnoringCache, 1);
    EXPECT_FALSE(t.IsActive(50001));
    EXPECT_EQ(t.Period(50002), 3000);

    // With no URI in the start packet the firing sends nothing and the timer goes on waiting.
    t.Fire(50002);
    EXPECT_TRUE(b->scripts.isEmpty());
    App::StartPacket().SetValue("URI", "abc");
    std::shared_ptr<FakeBrowser> other;
    CMyBrowserFrame* g = Open(kSmall, &other);
    // The first frame to fire takes the URI out of the start packet, so the second frame, fired
    // afterwards, finds none to send.
    t.Fire(50002);
    EXPECT_EQ(b->scripts, QStringList{"JSRecv(\"<PKT><GBN>9000</GBN><CMD>51</CMD><URI>abc</URI></PKT>\")"});
    EXPECT_FALSE(App::StartPacket().Contains("URI"));
    g->Timers().Fire(50002);
    EXPECT_TRUE(other->scripts.isEmpty());
    EXPECT_TRUE(t.IsActive(50002));
}

TEST_F(FrameTest, SendToPageAndNavigateUseTheBrowserAtOnce) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b, true);
    // Skips the queue: the script runs without a delivery tick and although the browser is still
    // loading.
    f->SendToPage(CPacket(QString("<PKT><GBN>7</GBN></PKT>")));
    EXPECT_EQ(b->scripts, QStringList{"JSRecv(\"<PKT><GBN>7</GBN></PKT>\")"});
    f->Navigate("notice.aspx");
    EXPECT_EQ(b->loaded.last(), Settings::WebBaseUrl() + "notice.aspx");
    f->ReloadPage();
    EXPECT_EQ(b->reloads, 1);
}

TEST_F(FrameTest, ShellOpenTakesOnlyWebAddresses) {
    // Hides the fixture's member of the same name in this body. Open is a member function and
    // still records its frame in the fixture's list.
    QStringList opened;
    SetUrlOpenerForTests([&](const QString& u) { opened << u; });
    CMyBrowserFrame* f = Open(kSmall);
    Page(f, "<PKT><GBN>9000</GBN><CMD>23</CMD><URL>http://127.0.0.1:8730/a</URL></PKT>");
    // A file address and a missing URL are both dropped: neither reaches the opener, and neither
    // is forwarded to the main window.
    Page(f, "<PKT><GBN>9000</GBN><CMD>23</CMD><URL>file:///etc/passwd</URL></PKT>");
    Page(f, "<PKT><GBN>9000</GBN><CMD>23</CMD></PKT>");
    EXPECT_EQ(opened, QStringList{"http://127.0.0.1:8730/a"});
    EXPECT_TRUE(main.received.empty());
}

TEST_F(FrameTest, BrowserIsCreatedForTheResolvedAddressAndAnnouncedToTheView) {
    ClientApp client;
    QStringList urls;
    auto fake = std::make_shared<FakeBrowser>(9);
    client.SetFactoryForTests([&](QWidget* parent, const QString& url) {
        urls << url;
        EXPECT_TRUE(qobject_cast<CMyBrowserView*>(parent));
        return fake;
    });
    App::SetClient(&client);
    // A relative URL is appended to the web base, a full address is used unchanged, and a missing
    // URL gives the base itself.
    const struct { const char* packet; QString url; } cases[] = {
        {"<PKT><TP>3</TP><URL>notice.aspx</URL></PKT>", Settings::WebBaseUrl() + "notice.aspx"},
        {"<PKT><URL>http://127.0.0.1:9/x</URL></PKT>", "http://127.0.0.1:9/x"},
        {"<PKT></PKT>", Settings::WebBaseUrl()},
    };
    for (const auto& c : cases) {
        urls.clear();
        auto* f = new CMyBrowserFrame();
        opened.push_back(f);
        ASSERT_TRUE(f->CreateFromPacket(CPacket(QString(c.packet))));
        f->show();
        // The browser is made when this start timer fires, not in CreateFromPacket, so the factory
        // is called here.
        f->Timers().Fire(50000);
        Pump();
        EXPECT_EQ(urls, QStringList{c.url}) << c.packet;
        EXPECT_EQ(f->View()->Browser(), fake.get()) << c.packet;
    }
    // The client is a local object, so App must let go of it before the test body ends.
    App::SetClient(nullptr);
}

namespace {
const QString kServiceUrl = QStringLiteral("http://127.0.0.1:1/otide/main.aspx");
}

TEST_F(FrameTest, RendererDeathsReloadUntilTheThirdInAMinuteThenTheProgramsPageHoldsPackets) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b);
    CMyBrowserView* v = f->View();
    // OnRendererGone carries no address. The one expected in the program's page below is the one
    // reported here.
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);
    v->OnRendererGone(false);   // a page that closed: nothing to bring back
    EXPECT_EQ(b->reloads, 0);
    v->OnRendererGone(true);
    v->OnRendererGone(true);
    EXPECT_EQ(b->reloads, 2);
    EXPECT_TRUE(b->localPages.isEmpty());
    // The third death within the minute is not answered with a reload, so the count stays at 2 and
    // the program's own page is shown with the address and the number of deaths.
    v->OnRendererGone(true);
    EXPECT_EQ(b->reloads, 2);
    ASSERT_EQ(b->localPages.size(), 1);
    EXPECT_TRUE(b->localPages[0].contains(kServiceUrl));
    EXPECT_TRUE(b->localPages[0].contains(QStringLiteral("3번")));
    EXPECT_FALSE(v->Timers().IsActive(50003));   // no retry by itself after deaths

    // Nothing meant for the service's page runs in the program's: queued packets wait, the
    // start address waits, a packet sent at once is dropped.
    v->QueuePacket(Packet("<PKT><GBN>7</GBN><N>held</N></PKT>"));
    v->Timers().Fire(50001);
    f->SendToPage(CPacket(QString("<PKT><GBN>7</GBN></PKT>")));
    App::StartPacket().SetValue("URI", "abc");
    // Started by hand, because this test does not run the 50000 and 50001 steps that would lead to
    // it.
    f->Timers().SetTimer(50002, 3000);
    f->Timers().Fire(50002);
    EXPECT_TRUE(b->scripts.isEmpty());
    EXPECT_EQ(v->QueueSize(), 1u);
    EXPECT_TRUE(App::StartPacket().Contains("URI"));

    b->showsLocal = false;   // the user's retry brought the service's page back
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);
    // The queue's tick comes first, which fixes the order of the two scripts checked below. The
    // packet sent at once earlier does not reappear.
    v->Timers().Fire(50001);
    f->Timers().Fire(50002);
    ASSERT_EQ(b->scripts.size(), 2);
    EXPECT_EQ(b->scripts[0], "JSRecv(\"<PKT><GBN>7</GBN><N>held</N></PKT>\")");
    EXPECT_TRUE(b->scripts[1].contains("<URI>abc</URI>"));
}

TEST_F(FrameTest, UnreachableAddressShowsTheProgramsPageAndIsRetriedWithBackOffUntilItLoads) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open(kSmall, &b);
    CMyBrowserView* v = f->View();
    v->OnLoadEnded(PageLoadEnd::Other, kServiceUrl);   // stopped or replaced: not a failure
    EXPECT_TRUE(b->localPages.isEmpty());
    // Each failure in a row doubles the wait before the next try.
    for (int wait : {2000, 4000, 8000}) {
        v->OnLoadEnded(PageLoadEnd::Unreachable, kServiceUrl);
        EXPECT_TRUE(b->localPages.last().contains(kServiceUrl));
        EXPECT_EQ(v->Timers().Period(50003), wait);
        // The program's page has come in; the retry keeps waiting for its time.
        v->OnLoadEnded(PageLoadEnd::Loaded, QStringLiteral("data:text/html,x"));
        EXPECT_EQ(v->Timers().Period(50003), wait);
        v->Timers().Fire(50003);
        EXPECT_EQ(b->loaded.last(), kServiceUrl);
    }
    EXPECT_EQ(b->localPages.size(), 3);
    b->showsLocal = false;
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);
    EXPECT_FALSE(v->Timers().IsActive(50003));
    v->OnLoadEnded(PageLoadEnd::Unreachable, kServiceUrl);   // a later outage starts over
    EXPECT_EQ(v->Timers().Period(50003), 2000);
}

TEST_F(FrameTest, VersionCallGoesToEachNewMainPageDocumentOnceVisible) {
    std::shared_ptr<FakeBrowser> b;
    CMyBrowserFrame* f = Open("<PKT><TP>1</TP><DLGTIT>main</DLGTIT></PKT>", &b);
    CMyBrowserView* v = f->View();
    // Counts exact matches among all scripts run, so the numbers below are running totals.
    auto calls = [&] { return int(b->scripts.count("JSVerCheck('1.5')")); };
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);
    EXPECT_EQ(calls(), 0);   // not before the main frame's first moment
    // Makes up for the document that loaded earlier, which is why a call goes out without a new
    // load.
    v->StartVersionCalls();
    EXPECT_EQ(calls(), 1);
    v->TryVersionCall();
    EXPECT_EQ(calls(), 1);
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);   // a reload
    EXPECT_EQ(calls(), 2);
    // A document loaded while the frame is hidden keeps its call pending, and showing the frame
    // sends it.
    f->hide();
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);
    EXPECT_EQ(calls(), 2);
    f->show();
    Pump();
    EXPECT_EQ(calls(), 3);
    v->OnLoadEnded(PageLoadEnd::Unreachable, kServiceUrl);
    v->OnLoadEnded(PageLoadEnd::Loaded, QStringLiteral("data:text/html,x"));
    EXPECT_EQ(calls(), 3);   // none for the program's page
    b->showsLocal = false;
    v->OnLoadEnded(PageLoadEnd::Loaded, kServiceUrl);   // the retry
    EXPECT_EQ(calls(), 4);
}
