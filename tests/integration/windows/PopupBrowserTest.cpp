/*
 * Covers the notification pop-up from creation to closing: where it rests, how it appears, which
 * page packets it keeps or forwards, and how it works with a side window. The life cycle runs on
 * three timers fired by hand in order: 10000 starts the browser and the animation, 10002 advances
 * one step, and 10003 closes the window. Work area and main window come from the shared fixture,
 * whose area of 800 by 560 all rectangles here depend on.
 */
#include "FakeMainWindow.h"

#include "browser/ClientApp.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/Platform.h"
#include "platform/Sound.h"
#include "platform/TimerSet.h"
#include "windows/WindowMath.h"

#include <gtest/gtest.h>

namespace {

// Unlike the frame tests' helper, Open announces no browser; the tests that need one supply it
// themselves.
class PopupTest : public WindowTest {
protected:
    // A null packet is a case of its own and reaches Create as null. The pop-up deletes itself
    // after closing, so opened holds it weakly.
    CMyBrowser* Open(const QString* packet) {
        auto* p = new CMyBrowser();
        if (packet) {
            CPacket source(*packet);
            EXPECT_TRUE(p->Create(&source));
        } else {
            EXPECT_TRUE(p->Create(nullptr));
        }
        p->show();
        opened.push_back(p);
        Pump();
        return p;
    }
    // Takes string literals and temporaries. Open(nullptr) still picks the pointer form, as that
    // needs no QString conversion.
    CMyBrowser* Open(const QString& packet) { return Open(&packet); }

    void Page(CMyBrowser* p, const QString& text) {
        p->OnPagePacket(Packet(text));
        Pump();
    }
};

}  // namespace

TEST_F(PopupTest, DefaultPopupFadesInWithSoundAndClosesAfterThreeSeconds) {
    QPointer<CMyBrowser> p = Open("<PKT><GBN>9000</GBN><CMD>22</CMD></PKT>");
    // The default size is 220 by 180, set in the work area's bottom right corner: 800 - 220 = 580
    // and 560 - 180 = 380.
    const WinRect rest{580, 380, 800, 560};
    EXPECT_EQ(p->FrameTp(), 3);
    EXPECT_EQ(p->FinalRect(), rest);
    EXPECT_EQ(WindowRect(p), rest);
    EXPECT_EQ(p->windowTitle(), "");
    EXPECT_TRUE(p->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(p->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    TimerSet& t = p->Timers();
    EXPECT_EQ(t.Period(10000), 100);
    EXPECT_NEAR(p->windowOpacity(), 51 / 255.0, 0.01);   // shown already at the first step's opacity

    // The counter runs across tests, so the difference is checked and not the total.
    const int sounds = Sound::PlayCountForTests();
    t.Fire(10000);
    EXPECT_FALSE(t.IsActive(10000));
    EXPECT_EQ(Sound::PlayCountForTests(), sounds + 1);
    EXPECT_NEAR(p->windowOpacity(), 51 / 255.0, 0.01);
    EXPECT_EQ(t.Period(10002), 100);

    // Step n gives n tenths of 255, rounded down, but at least 51. Step 1 would be 25 and is
    // raised to 51, step 2 is 51 exactly, and step 3 is 76.
    const int bytes[] = {51, 51, 76, 102, 127, 153, 178, 204, 229, 255};
    for (int i = 0; i < 10; ++i) {
        t.Fire(10002);
        EXPECT_EQ(p->Step(), i + 1);
        EXPECT_NEAR(p->windowOpacity(), bytes[i] / 255.0, 0.01) << i;
        EXPECT_EQ(WindowRect(p), rest);
    }
    EXPECT_FALSE(t.IsActive(10002));
    // The closing time starts when the fade has finished, so the three seconds are spent fully
    // visible.
    EXPECT_EQ(t.Period(10003), 3000);
    t.Fire(10003);
    Pump();
    EXPECT_TRUE(p.isNull());
}

TEST_F(PopupTest, RisesOrSlidesInAndRestsAtItsPlace) {
    // The start lies one whole window away, below for 2 and to the right for 3, and ten steps
    // cover it: 180 / 10 = 18 and 220 / 10 = 22.
    const struct { int anim; WinRect start; int dx; int dy; } cases[] = {
        {2, {580, 560, 800, 740}, 0, -18},
        {3, {800, 380, 1020, 560}, -22, 0},
    };
    for (const auto& c : cases) {
        CMyBrowser* p = Open(QString("<PKT><ANIM>%1</ANIM><SOUND>OFF</SOUND></PKT>").arg(c.anim));
        EXPECT_EQ(WindowRect(p), c.start) << c.anim;   // shown where the first step has it
        TimerSet& t = p->Timers();
        t.Fire(10000);
        EXPECT_EQ(WindowRect(p), c.start) << c.anim;
        for (int i = 1; i <= 10; ++i) {
            t.Fire(10002);
            EXPECT_EQ(WindowRect(p), c.start.moved(c.dx * i, c.dy * i)) << c.anim << " step " << i;
        }
        EXPECT_EQ(WindowRect(p), (WinRect{580, 380, 800, 560})) << c.anim;
    }
}

TEST_F(PopupTest, OtherAnimationsFadeInPlaceAndCloseSecZeroStays) {
    CMyBrowser* p = Open("<PKT><ANIM>4</ANIM><CLOSESEC>0</CLOSESEC><SOUND>on</SOUND><ANIM_TIME>0</ANIM_TIME></PKT>");
    const int sounds = Sound::PlayCountForTests();
    TimerSet& t = p->Timers();
    t.Fire(10000);
    EXPECT_EQ(Sound::PlayCountForTests(), sounds);
    // With ANIM_TIME 0 a single step completes the animation, so the window is opaque at once.
    t.Fire(10002);
    EXPECT_FALSE(t.IsActive(10002));
    EXPECT_DOUBLE_EQ(p->windowOpacity(), 1.0);
    EXPECT_EQ(WindowRect(p), (WinRect{580, 380, 800, 560}));   // an unknown kind fades in place
    // CLOSESEC 0 leaves the closing timer unset, and the pop-up stays until something else closes
    // it.
    EXPECT_FALSE(t.IsActive(10003));
}

TEST_F(PopupTest, NoPacketGivesTheTradingKind) {
    CMyBrowser* p = Open(nullptr);
    // A missing packet gives kind 5, whereas a packet without TP gives kind 3. The resting place
    // is the same.
    EXPECT_EQ(p->FrameTp(), 5);
    EXPECT_EQ(p->FinalRect(), (WinRect{580, 380, 800, 560}));
}

TEST_F(PopupTest, PagePacketsFollowThePopupTable) {
    CMyBrowser* p = Open("<PKT><DLGTIT>alert</DLGTIT></PKT>");
    EXPECT_EQ(p->windowTitle(), "alert");
    // The pop-up swallows these commands: they are not passed on to the main window.
    for (int cmd : {6, 21, 22, 25})
        Page(p, QString("<PKT><GBN>9000</GBN><CMD>%1</CMD></PKT>").arg(cmd));
    EXPECT_TRUE(main.received.empty());

    // Kind 9000 packets go on under code 0 here, even with CMD missing, where a frame would name
    // itself as the origin.
    const struct { const char* text; int code; } forwarded[] = {
        {"<PKT><GBN>9000</GBN><CMD>26</CMD></PKT>", 0},
        {"<PKT><GBN>9000</GBN></PKT>", 0},
        {"<PKT><GBN>9000</GBN><CMD>20</CMD></PKT>", 0},   // not the chat kind
        {"<PKT><GBN>9009</GBN></PKT>", 2},
    };
    for (const auto& c : forwarded) {
        main.received.clear();
        Page(p, c.text);
        ASSERT_NO_FATAL_FAILURE(ExpectForwarded(c.text, c.code));
    }
    EXPECT_EQ(WindowRect(p), (WinRect{580, 380, 800, 560}));

    // Command 1 without HIDE closes and deletes the pop-up, so the raw pointer is not used after
    // this.
    QPointer<CMyBrowser> guard(p);
    Page(p, "<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>");
    EXPECT_TRUE(guard.isNull());
}

TEST_F(PopupTest, ChatPopupSideWindowAtTheRightEdgeAndClosingTogether) {
    main.openSideWindows = true;
    QPointer<CMyBrowser> p = Open("<PKT><TP>2</TP><DLGTIT>talk</DLGTIT></PKT>");
    MoveWindow(p, {580, 380, 800, 560});
    Page(p, "<PKT><GBN>9000</GBN><CMD>20</CMD></PKT>");
    ASSERT_EQ(main.received.size(), 1u);
    EXPECT_EQ(main.received[0].window, p.data());
    CPacket sent(main.received[0].text);
    EXPECT_EQ(sent.GetValue("DLGTIT", ""), "talk,s");
    // There is no room to the right of 800, so the side window takes the corner, 800 - 220 = 580,
    // and the pop-up moves left to end at 579. That leaves a pixel between them, where a chat
    // frame overlaps by its border.
    EXPECT_EQ(sent.GetInt("XX", 0), 580);
    EXPECT_EQ(sent.GetInt("YY", 0), 380);
    EXPECT_EQ(sent.GetInt("WW", 0), 220);
    EXPECT_EQ(sent.GetInt("HH", 0), 180);
    EXPECT_EQ(WindowRect(p), (WinRect{359, 380, 579, 560}));

    ASSERT_EQ(main.sideWindows.size(), 1);
    QPointer<CMyBrowserFrame> side = main.sideWindows[0];
    ASSERT_EQ(p->AttachedWindow(), side.data());
    p->close();
    Pump();
    EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(side.isNull());

    // The chat pop-up stored its place.
    CMyBrowser* again = Open("<PKT><TP>2</TP></PKT>");
    EXPECT_EQ(again->FinalRect(), (WinRect{359, 380, 579, 560}));
}

TEST_F(PopupTest, BrowserIsKeptAndSizedToThePopup) {
    CMyBrowser* p = Open("<PKT></PKT>");
    auto b = std::make_shared<FakeBrowser>(3, false, new QWidget(p));
    p->OnBrowserCreated(3, b);
    MoveWindow(p, {0, 0, 300, 200});
    Pump();
    // The browser fills the whole pop-up, without the 1-pixel margin a frame's view keeps.
    EXPECT_EQ(b->GetWindowHandle()->geometry(), QRect(0, 0, 300, 200));
    p->close();
    // Checked without a pump: the browser is closed within close() itself.
    EXPECT_TRUE(b->closed);
}

TEST_F(PopupTest, OpensThePacketsPageNotABlankOne) {
    ClientApp client;
    QStringList urls;
    auto fake = std::make_shared<FakeBrowser>(4);
    client.SetFactoryForTests([&](QWidget*, const QString& url) {
        urls << url;
        return fake;
    });
    App::SetClient(&client);
    CMyBrowser* p = Open("<PKT><URL>alert.aspx?n=1</URL><SOUND>OFF</SOUND></PKT>");
    // The browser is made when the start timer fires, so the factory sees the address here and not
    // in Create.
    p->Timers().Fire(10000);
    Pump();
    CMyBrowser* q = Open("<PKT><SOUND>OFF</SOUND></PKT>");
    q->Timers().Fire(10000);
    Pump();
    EXPECT_EQ(urls, (QStringList{Settings::WebBaseUrl() + "alert.aspx?n=1", Settings::WebBaseUrl()}));
    EXPECT_EQ(p->Browser(), fake.get());
    // Clears the pointer to the local client before it goes out of scope.
    App::SetClient(nullptr);
}
