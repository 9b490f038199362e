// The notifications the main frame shows: where they rest beside each other, which are
// topmost, and what a click on one does. Work area 1600 x 900 (the fixture's).
#include "Fixture.h"
#include "mainframe/Notifications.h"
#include "platform/Messages.h"
#include "platform/Platform.h"
#include "widgets/NotiStack.h"
#include "widgets/NotiWnd.h"
#include "windows/BrowserFrame.h"
#include <QApplication>
#include <algorithm>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

namespace {

const WinRect kWork{0, 0, 1600, 900};

class Notices : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        MakeMainFrame();
    }
    // The window the next alert takes, once it is made.
    CNotiWnd* Ahead() {
        CNotiWnd* found = nullptr;
        WaitFor([&] { return (found = m_frame->Notices().Next()) != nullptr; });
        return found;
    }
    // Every window made ahead (they come one at a time).
    QList<QPointer<CNotiWnd>> AllAhead() {
        QList<QPointer<CNotiWnd>> all;
        WaitFor([&] {
            all.clear();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* n = qobject_cast<CNotiWnd*>(w); n && !n->HasAlert())
                    all << n;
            return all.size() == Notifications::kAhead;
        });
        return all;
    }
    // The alert's notification (nullptr when none came).
    CNotiWnd* Alert(const QString& tags) {
        const QList<CNotiWnd*> before = NotiWindows();
        Packet(QStringLiteral("<PKT><GBN>2005</GBN><CLOSESEC>0</CLOSESEC><SOUND>OFF</SOUND>%1</PKT>").arg(tags),
               PacketOrigin::Alert());
        for (CNotiWnd* n : NotiWindows())
            if (!before.contains(n))
                return n;
        return nullptr;
    }
    // Painted, so that its content's rectangle is known, then clicked there.
    static void ClickContent(CNotiWnd* n) {
        n->update();
        ASSERT_TRUE(WaitFor([&] { return n->ClickRect().width() > 0; }));
        const QPointF at(50, 80);
        QMouseEvent press(QEvent::MouseButtonPress, at, n->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(n, &press);
    }
    static bool Topmost(CNotiWnd* n) {
        return n->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
               (!n->windowHandle() || n->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    }
};

TEST_F(Notices, AProgramsNotificationInTheWindowMadeAheadIsNotTopmost) {
    QPointer<CNotiWnd> ahead = Ahead();
    ASSERT_TRUE(ahead);
    ASSERT_TRUE(ahead->windowHandle());   // native already, made topmost for an alert
    EXPECT_EQ(WindowBus::CopyData(m_frame->Handle(), 0, Msg::COPYDATA_PACKET,
                                  CPacket(QStringLiteral("<PKT><GBN>2005</GBN><TIT>p</TIT></PKT>")).ToAnsi()), 0);
    ASSERT_TRUE(ahead && ahead->HasAlert()) << "the program's notification took the window made ahead";
    EXPECT_FALSE(ahead->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(ahead->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    // An alert's, in the next window made ahead, stays topmost.
    QPointer<CNotiWnd> next = Ahead();
    ASSERT_TRUE(next && next != ahead);
    Alert("<TIT>a</TIT>");
    ASSERT_TRUE(next && next->HasAlert());
    EXPECT_TRUE(Topmost(next));
}

TEST_F(Notices, AlertsAtTheDefaultPlaceStackAndMoveDownAsOthersClose) {
    const QSize d = CNotiWnd::DefaultSize();
    const std::vector<WinRect> column = NotiStack::Places(kWork, std::vector<QSize>(7, d));
    QList<QPointer<CNotiWnd>> shown;
    auto alert = [&](const QString& tags) { shown << Alert(tags); };
    for (int i = 0; i < 7; ++i) {
        alert(QStringLiteral("<TIT>%1</TIT>").arg(i));
        if (i == 2)
            alert(QStringLiteral("<TIT>own</TIT><XX>100</XX><YY>100</YY>"));   // a place of its own
    }
    // In arrival order (the own-placed one is third).
    ASSERT_EQ(shown.size(), 8);
    QPointer<CNotiWnd> own = shown.takeAt(3);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(shown[i]->Packet().GetValue("TIT", ""), QString::number(i));
        EXPECT_EQ(shown[i]->FinalRect(), column[i]) << i;
        EXPECT_EQ(WindowRect(shown[i]), column[i]) << i;   // the default fade enters at its place
    }
    EXPECT_EQ(column[4], column[5]) << "only five fit: the rest lie over the fifth";
    EXPECT_EQ(own->FinalRect(), (WinRect{100, 100, 320, 260}));
    // The next one's window waits at the next place (over the fifth, as the column is full).
    QPointer<CNotiWnd> ahead = Ahead();
    EXPECT_EQ(WindowRect(ahead), column[4]);

    // The second closes: those above move down a place; the sixth comes into the column.
    shown[1]->close();
    const std::vector<WinRect> after = NotiStack::Places(kWork, std::vector<QSize>(6, d));
    for (int i : {2, 3, 4, 5, 6})
        EXPECT_EQ(WindowRect(shown[i]), after[i - 1]) << i;
    EXPECT_EQ(WindowRect(shown[0]), column[0]);
    EXPECT_EQ(own->FinalRect(), (WinRect{100, 100, 320, 260}));
    EXPECT_EQ(WindowRect(shown[5]), column[4]);
    // A window that goes without closing frees its place too.
    delete shown[0].data();
    // The column is made again from the event loop, once the window is wholly gone.
    EXPECT_TRUE(WaitFor([&] { return WindowRect(shown[2]) == column[0]; }));
    EXPECT_EQ(WindowRect(shown[2]), column[0]);
    EXPECT_EQ(WindowRect(shown[6]), column[4]);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(WindowRect(ahead), column[5 - 0 - 1]) << "the fifth place is the next";
}

TEST_F(Notices, ABurstOfTenTakesWindowsMadeAheadEachAtItsPlace) {
    // Made one at a time, each waiting where one of the next alerts rests.
    const QList<QPointer<CNotiWnd>> ahead = AllAhead();
    ASSERT_EQ(ahead.size(), Notifications::kAhead);
    const std::vector<WinRect> column = NotiStack::Places(kWork, std::vector<QSize>(10, CNotiWnd::DefaultSize()));
    QList<QPointer<CNotiWnd>> shown;
    for (int i = 0; i < 10; ++i)
        shown << Alert(QStringLiteral("<TIT>%1</TIT>").arg(i));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(shown[i]);
        EXPECT_TRUE(ahead.contains(shown[i])) << i << " was made as it came";
        EXPECT_EQ(WindowRect(shown[i]), column[i]) << i;
        EXPECT_TRUE(WaitFor([&] { return shown[i] && shown[i]->mask().isEmpty(); })) << i << " in sight";
    }
    // And they are made again afterwards.
    EXPECT_EQ(AllAhead().size(), Notifications::kAhead);
}

TEST_F(Notices, ARisingAlertMovedUpStillEndsAtItsPlace) {
    Alert("<TIT>first</TIT>");
    CNotiWnd* rising = Alert("<TIT>rising</TIT><ANIM>2</ANIM>");
    ASSERT_TRUE(rising);
    const std::vector<WinRect> column = NotiStack::Places(kWork, std::vector<QSize>(2, CNotiWnd::DefaultSize()));
    EXPECT_EQ(rising->FinalRect(), column[1]);
    EXPECT_EQ(WindowRect(rising), column[1].moved(0, column[1].height()));   // one height below its place
}

TEST_F(Notices, AClickOnTheContentBringsTheMainPageForwardAndClosesTheAlert) {
    QPointer<CNotiWnd> n = Alert("<TIT>t</TIT><CON>c</CON>");
    ASSERT_TRUE(n);
    ASSERT_TRUE(m_frame->Registry().Live().isEmpty()) << "no main page yet";
    ClickContent(n);
    ASSERT_EQ(m_frame->Registry().Live().size(), 1);
    CMyBrowserFrame* main = m_frame->Registry().Live().first();
    EXPECT_EQ(main->FrameTp(), 1);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(WaitFor([&] { return !n || !n->HasAlert(); })) << "the alert closes";

    // Again, with the main page there but another window active: it comes forward. (The
    // offscreen platform activates every window it shows: the next window made ahead is
    // waited for first.)
    n = Alert("<TIT>t</TIT><CON>c</CON>");
    ASSERT_TRUE(n);
    n->update();
    ASSERT_TRUE(WaitFor([&] { return n->ClickRect().width() > 0; }));
    ASSERT_EQ(AllAhead().size(), Notifications::kAhead);
    QWidget other;
    other.show();
    ASSERT_TRUE(WaitFor([&] {
        other.activateWindow();
        return QApplication::activeWindow() == &other;
    }));
    ClickContent(n);
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == main; }));
    EXPECT_EQ(m_frame->Registry().Live().size(), 1);
    EXPECT_TRUE(WaitFor([&] { return !n || !n->HasAlert(); }));
}

TEST_F(Notices, AClosedAlertsWindowWaitsUnseenForALaterOneWhileTooFewAreMadeAhead) {
    ASSERT_EQ(AllAhead().size(), Notifications::kAhead);
    const int before = CNotiWnd::InstanceCount();
    QPointer<CNotiWnd> kept = Alert("<TIT>first</TIT><DLGTIT>kept</DLGTIT><CON>c</CON>");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->windowTitle(), QStringLiteral("kept"));
    // Closed before the one it took is made again: nine wait, so it is kept as the tenth.
    const WinRect shownAt = WindowRect(kept);
    kept->close();
    ASSERT_TRUE(kept) << "kept, not destroyed";
    EXPECT_FALSE(kept->HasAlert());
    EXPECT_FALSE(kept->mask().isEmpty()) << "no visible region: unseen";
    EXPECT_TRUE(kept->windowTitle().isEmpty()) << "nothing of the alert is left";
    EXPECT_TRUE(kept->accessibleDescription().isEmpty());
    EXPECT_EQ(CNotiWnd::InstanceCount(), before);
    EXPECT_TRUE(AllAhead().contains(kept));
    EXPECT_EQ(WindowRect(kept), shownAt) << "last in turn, it is not moved while others come before it";

    // Taken in its turn by a later alert, which it shows as its own; it waits where that one
    // rests once it is the next.
    const std::vector<WinRect> places = NotiStack::Places(kWork, std::vector<QSize>(10, CNotiWnd::DefaultSize()));
    QList<QPointer<CNotiWnd>> later;
    while (later.isEmpty() || later.last() != kept) {
        ASSERT_LT(later.size(), Notifications::kAhead);
        if (m_frame->Notices().Next() == kept) {
            EXPECT_EQ(WindowRect(kept), places[later.size()]);
        }
        later << Alert(QStringLiteral("<TIT>%1</TIT>").arg(later.size()));
    }
    EXPECT_TRUE(kept->HasAlert());
    EXPECT_EQ(kept->Packet().GetValue("TIT", ""), QString::number(later.size() - 1));
    EXPECT_EQ(kept->windowTitle(), QStringLiteral("Pelvor"));
    EXPECT_TRUE(WaitFor([&] { return kept->mask().isEmpty(); })) << "in sight";

    // With enough made ahead, a closed one goes for good; and so does every one at quit.
    ASSERT_EQ(AllAhead().size(), Notifications::kAhead);
    QPointer<CNotiWnd> first = later.first();
    first->close();
    EXPECT_TRUE(WaitFor([&] { return !first; }));
    m_frame->Notices().Quitting();
    for (const QPointer<CNotiWnd>& n : later)
        if (n)
            n->close();
    EXPECT_TRUE(WaitFor([&] { return std::none_of(later.begin(), later.end(), [](auto& n) { return bool(n); }); }));
}

}  // namespace

int main(int argc, char** argv) { return RunMainFrameTests(argc, argv); }
