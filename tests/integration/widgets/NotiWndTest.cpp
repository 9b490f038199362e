/*
 * Drives notification windows through their whole life without waiting for real time. A packet's
 * fields become a window, and the tests then fire its timers by hand: the start timer once, the
 * step timer for each tick of the entrance, and the close timer at the end. After each firing they
 * read position, opacity, active timers and the sound count. The fixture fixes the work area,
 * because the default place is worked out from it, and tracks the windows, because they delete
 * themselves when closed.
 */
#include "widgets/NotiWnd.h"

#include "platform/Platform.h"
#include "platform/Sound.h"
#include "platform/TimerSet.h"
#include "widgets/Drawing.h"

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// Timer ids in the order they run: kStart is active after Create(), firing it starts kStep, and
// the last step starts kClose if the packet asks for a timed close.
constexpr int kStart = 10000, kStep = 10002, kClose = 10003;
const WinRect kWork{0, 0, 1920, 1040};

// Rounding undoes the small error of the stored fraction, so results compare exactly with whole
// bytes.
int OpacityByte(const QWidget* w) { return qRound(w->windowOpacity() * 255); }

class NotiWndTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreenWorkRectForTests(kWork); }
    void TearDown() override {
        // A window that has closed and deleted itself has left a null QPointer here, and deleting
        // null does nothing, so no window is deleted twice.
        for (auto& w : m_windows)
            delete w.data();
        SetScreenWorkRectForTests(std::nullopt);
    }

    // Builds a packet from tag and value pairs and creates a window from it, not yet shown. Tags
    // left out get the window's defaults, so Make({}) is a complete notification. The fixture
    // deletes it unless it deletes itself first.
    CNotiWnd* Make(std::initializer_list<std::pair<const char*, const char*>> fields) {
        CPacket p(2005);
        for (const auto& [tag, value] : fields)
            p.AddValue(QString::fromLatin1(tag), QString::fromUtf8(value));
        // On the heap, because a closed window deletes itself.
        auto* w = new CNotiWnd;
        m_windows.push_back(w);
        EXPECT_TRUE(w->Create(p));
        return w;
    }

    // Posted close, then the deferred delete.
    static bool GoneSoon(QPointer<CNotiWnd>& w) {
        QDeadlineTimer deadline(5000);
        while (w && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            // processEvents() does not deliver deferred deletes when called outside an event loop,
            // so they are sent explicitly; otherwise the pointer would not become null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return w.isNull();
    }

    QList<QPointer<CNotiWnd>> m_windows;
};

TEST_F(NotiWndTest, TitleAndContentOnlyGiveTheDefaultAlert) {
    // Both counters are shared by the whole program, so the test compares with the values at its
    // start and not with fixed numbers.
    const int before = CNotiWnd::InstanceCount();
    const int sounds = Sound::PlayCountForTests();
    QPointer<CNotiWnd> w = Make({{"TIT", "t"}, {"CON", "c"}});
    EXPECT_EQ(CNotiWnd::InstanceCount(), before + 1);
    // The default size is 220 x 160 in the lower right corner of the work area: 1920 - 220 = 1700
    // and 1040 - 160 = 880.
    EXPECT_EQ(w->FinalRect(), (WinRect{1700, 880, 1920, 1040}));
    EXPECT_EQ(w->geometry(), QRect(1700, 880, 220, 160));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Pelvor"));
    const Qt::WindowFlags f = w->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::Tool) && f.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->Timers().ActiveIds(), QList<int>{kStart});
    EXPECT_EQ(w->Timers().Period(kStart), 10);

    w->ShowNoActivate(true);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(OpacityByte(w), 51);   // shown at the first step's opacity, before the entrance

    w->Timers().Fire(kStart);
    EXPECT_FALSE(w->Timers().IsActive(kStart));
    EXPECT_EQ(w->Timers().Period(kStep), 100);
    EXPECT_EQ(OpacityByte(w), 51);
    // The sound comes with the start timer, not with showing the window.
    EXPECT_EQ(Sound::PlayCountForTests(), sounds + 1);

    // Step n stands for n * 10% of 255, cut to a whole byte and never below 51. Step 1 would be 25
    // and is raised to 51, step 3 is 76.5 and becomes 76, and step 10 is 255.
    const int bytes[10] = {51, 51, 76, 102, 127, 153, 178, 204, 229, 255};
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(w->Timers().IsActive(kStep)) << step;
        w->Timers().Fire(kStep);
        EXPECT_EQ(w->Step(), step);
        EXPECT_EQ(OpacityByte(w), bytes[step - 1]) << step;
        // The default entrance only fades; the window stays in place.
        EXPECT_EQ(w->pos(), QPoint(1700, 880)) << step;
    }
    EXPECT_FALSE(w->Timers().IsActive(kStep));
    // The step timer has stopped itself, and only the close timer is left, at 3 s.
    EXPECT_EQ(w->Timers().ActiveIds(), QList<int>{kClose});
    EXPECT_EQ(w->Timers().Period(kClose), 3000);

    w->Timers().Fire(kClose);
    EXPECT_TRUE(GoneSoon(w));
    EXPECT_EQ(CNotiWnd::InstanceCount(), before);
}

TEST_F(NotiWndTest, EntranceKindsStartAndMoveAsTold) {
    // The resting place is 300 wide and 100 high at (100, 200). Kind 2 starts one height below, at
    // y 300, and rises 10 a step; kind 3 starts one width to the right, at x 400, and moves 30 a
    // step. Both arrive after the default 10 steps.
    const struct {
        const char* anim;
        QPoint start;
        QPoint delta;   // per step
    } cases[] = {
        {"2", {100, 300}, {0, -10}},
        {"3", {400, 200}, {-30, 0}},
        {"0", {100, 200}, {0, 0}},   // unknown kinds fade in at the resting place
        {"4", {100, 200}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anim);
        CNotiWnd* w = Make({{"XX", "100"}, {"YY", "200"}, {"WW", "300"}, {"HH", "100"}, {"ANIM", c.anim}});
        EXPECT_EQ(w->FinalRect(), (WinRect{100, 200, 400, 300}));
        EXPECT_EQ(w->pos(), c.start);   // created where the first step shows it
        EXPECT_EQ(w->size(), QSize(300, 100));
        w->Timers().Fire(kStart);
        // The start timer begins the entrance without moving the window; the first move comes with
        // the first step.
        EXPECT_EQ(w->pos(), c.start);
        for (int step = 1; step <= 10; ++step) {
            w->Timers().Fire(kStep);
            const bool moves = c.delta != QPoint(0, 0);
            const QPoint want = moves ? c.start + c.delta * step : c.start;
            EXPECT_EQ(w->pos(), want) << step;
        }
        if (c.delta != QPoint(0, 0)) {
            EXPECT_EQ(w->pos(), QPoint(100, 200));
        }
        // The window only moves; its size is the same at the end as at the start.
        EXPECT_EQ(w->size(), QSize(300, 100));
    }
}

TEST_F(NotiWndTest, StepCountAndCloseDelayRules) {
    const struct {
        const char* animTime;
        const char* closeSec;
        int steps;        // ticks until the entrance ends
        int closePeriod;  // -1: stays until closed
    } cases[] = {
        {"10", "0", 10, -1},
        {"10", "-2", 10, -1},
        {"4", "5", 4, 5000},
        {"1", "1", 1, 1000},
        {"0", "3", 1, 3000},     // no steps: the first tick finishes the entrance
        {"-7", "3", 1, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.animTime) + "/" + c.closeSec);
        CNotiWnd* w = Make({{"ANIM_TIME", c.animTime}, {"CLOSESEC", c.closeSec}, {"SOUND", "OFF"}});
        w->Timers().Fire(kStart);
        // Fires all ticks but the last, during which the window must stay short of full opacity.
        // With ANIM_TIME 4 that is three ticks, and the fourth, fired after the loop, ends the
        // entrance.
        for (int i = 1; i < c.steps; ++i) {
            w->Timers().Fire(kStep);
            EXPECT_TRUE(w->Timers().IsActive(kStep));
            EXPECT_LT(OpacityByte(w), 255);
        }
        w->Timers().Fire(kStep);
        EXPECT_FALSE(w->Timers().IsActive(kStep));
        EXPECT_EQ(OpacityByte(w), 255);
        // Period() gives -1 for a timer that is not running, which matches the rows whose CLOSESEC
        // is 0 or negative.
        EXPECT_EQ(w->Timers().Period(kClose), c.closePeriod);
        if (c.closePeriod < 0) {
            EXPECT_TRUE(w->Timers().ActiveIds().isEmpty());
        }
    }
}

TEST_F(NotiWndTest, SoundOnlyForExactlyOn) {
    // The comparison is case-sensitive and does not trim spaces. A present but empty value is
    // silent, whereas the first test shows that a packet with no SOUND field plays.
    const struct { const char* value; bool plays; } cases[] = {
        {"ON", true}, {"on", false}, {"On", false}, {"OFF", false}, {"", false}, {" ON", false},
    };
    for (const auto& c : cases) {
        CNotiWnd* w = Make({{"SOUND", c.value}});
        // Read just before the start timer fires, so each row is counted by itself.
        const int before = Sound::PlayCountForTests();
        w->Timers().Fire(kStart);
        EXPECT_EQ(Sound::PlayCountForTests(), before + (c.plays ? 1 : 0)) << c.value;
    }
}

TEST_F(NotiWndTest, OnlyAlertsAreTopmostAndNoneTakesTheFocus) {
    CNotiWnd* alert = Make({});
    CNotiWnd* copy = Make({});
    alert->ShowNoActivate(true);
    copy->ShowNoActivate(false);
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(copy->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Another window has the focus, as an order window being typed into would. (The offscreen
    // platform activates every window it shows, so showing itself is checked under X by the
    // end-to-end tests; what the notification does afterwards is checked here.)
    QWidget typing;
    typing.show();
    // Activation arrives through events, so they are run until the window is active or 5 s have
    // passed.
    auto focusTo = [&typing] {
        typing.activateWindow();
        QDeadlineTimer deadline(5000);
        while (QApplication::activeWindow() != &typing && !deadline.hasExpired())
            QCoreApplication::processEvents();
        return QApplication::activeWindow() == &typing;
    };
    ASSERT_TRUE(focusTo());
    for (CNotiWnd* w : {alert, copy}) {
        EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        w->Timers().Fire(kStart);   // the entrance begins
        w->Timers().Fire(kStep);
    }
    // Gives a focus change that the entrance might have queued the chance to arrive before the
    // check.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &typing);
}

TEST_F(NotiWndTest, ATitleAndContentAreWhatAScreenReaderReads) {
    // Title and content become the accessible name and description. The second row has no fields
    // at all: the name falls back to a default text and the description stays empty.
    const struct { std::initializer_list<std::pair<const char*, const char*>> fields; const char* name; const char* description; } cases[] = {
        {{{"TIT", "삼성전자"}, {"CON", "목표가 도달"}}, "삼성전자", "목표가 도달"},
        {{}, "새로운 메시지가 도착했습니다.", ""},
    };
    for (const auto& c : cases) {
        CNotiWnd* w = Make(c.fields);
        w->ShowNoActivate(true);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Notification);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(a->text(QAccessible::Description), QString::fromUtf8(c.description));
        EXPECT_FALSE(a->state().invisible);
    }
    // Made ahead and not yet an alert: nothing a screen reader should announce.
    CNotiWnd ahead;
    // Gives the window a place but no packet, so it has no title or content to read out.
    ahead.Prepare(WinRect{1700, 880, 1920, 1040});
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&ahead);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().invisible);
}

TEST_F(NotiWndTest, ANewRestingPlaceIsTakenWhereverTheEntranceIs) {
    // The default place moved up by 180, with the same size of 220 x 160.
    const WinRect lifted{1700, 700, 1920, 860};
    // Before it is shown, rising, and at rest.
    CNotiWnd* fresh = Make({{"ANIM", "2"}});
    EXPECT_TRUE(fresh->AtDefaultPlace());
    fresh->MoveTo(lifted);
    // 700 + 160 = 860: moving the resting place moves the start of the entrance with it.
    EXPECT_EQ(fresh->pos(), QPoint(1700, 860));   // one height below the new place
    fresh->Timers().Fire(kStart);
    for (int i = 0; i < 5; ++i)
        fresh->Timers().Fire(kStep);
    fresh->MoveTo(WinRect{1700, 880, 1920, 1040});
    // After 5 of 10 steps half of the 160 is left to rise, so the window is at 880 + 80 = 960. The
    // new place is applied at once, without waiting for the next step.
    EXPECT_EQ(fresh->pos(), QPoint(1700, 960));   // half way up to the corner
    for (int i = 0; i < 5; ++i)
        fresh->Timers().Fire(kStep);
    // The remaining steps end exactly at the new place, so the step count was not restarted by the
    // move.
    EXPECT_EQ(fresh->pos(), QPoint(1700, 880));
    fresh->MoveTo(lifted);
    EXPECT_EQ(fresh->pos(), QPoint(1700, 700));
    EXPECT_EQ(fresh->FinalRect(), lifted);

    // Only a packet without a place of its own is at the default place.
    EXPECT_FALSE(Make({{"XX", "100"}})->AtDefaultPlace());
    // A coordinate of 0 still counts as a place of its own: what matters is that the field is
    // there, not its value.
    EXPECT_FALSE(Make({{"YY", "0"}})->AtDefaultPlace());
    // Width and height alone change the size but leave the window at the default place.
    EXPECT_TRUE(Make({{"WW", "300"}, {"HH", "90"}})->AtDefaultPlace());
}

TEST_F(NotiWndTest, PaintsFrameTitleContentAndCloseButton) {
    CNotiWnd* w = Make({{"TIT", "Title Title Title Title Title Title Title Title"},
                        {"CON", "grey content words that wrap over several lines of the box"}});
    const int W = 220, H = 160;
    // A fixed format, so that pixels can be compared with plain RGB values.
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(W, H));
    const QRgb white = qRgb(255, 255, 255), edge = qRgb(0xCC, 0xCC, 0xCC);

    EXPECT_EQ(img.pixel(100, 80), white);
    EXPECT_EQ(img.pixel(0, 80), white);
    EXPECT_EQ(img.pixel(1, 80), white);          // no left edge
    EXPECT_EQ(img.pixel(W - 1, 80), edge);       // right
    EXPECT_EQ(img.pixel(100, 1), edge);          // top
    EXPECT_EQ(img.pixel(100, H - 1), edge);      // bottom
    EXPECT_EQ(img.pixel(100, 0), white);

    // The two classes tell title ink from content ink. The frame colour 0xCC is too light for
    // either, so the frame counts as neither.
    auto isDark = [](QRgb p) { return qRed(p) < 0x50 && qGreen(p) < 0x50 && qBlue(p) < 0x50; };
    auto isGrey = [](QRgb p) {
        return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) >= 0x60 && qRed(p) < 0xB0;
    };
    int titleDark = 0, darkOutsideTitle = 0, contentGrey = 0, greyOutside = 0, titleRight = 0;
    // Starts at 2 and stops short of the last row and column, which leaves out the frame lines.
    for (int y = 2; y < H - 1; ++y) {
        for (int x = 2; x < W - 1; ++x) {
            const QRgb p = img.pixel(x, y);
            // The title's rows are 11 to 34. Grey is not counted there, since the smoothed edges
            // of dark letters are grey as well.
            const bool inTitleRow = y >= 11 && y < 35;
            // The close button's x has the grey 0x80, which would otherwise be counted as stray
            // content.
            const bool inButton = QRect(W - 29, 15, 8, 8).contains(x, y);
            const bool inContent = QRect(11, 35, W - 22, H - 45).contains(x, y);
            if (isDark(p)) {
                if (inTitleRow) {
                    ++titleDark;
                    titleRight = std::max(titleRight, x);
                } else {
                    ++darkOutsideTitle;
                }
            }
            if (isGrey(p) && !inButton && !inTitleRow) {
                if (inContent)
                    ++contentGrey;
                else
                    ++greyOutside;
            }
        }
    }
    EXPECT_GT(titleDark, 20);
    // The long title must end left of x = 220 - 11 = 209, the right edge of the text area.
    EXPECT_LT(titleRight, W - 11);                // elided inside its rectangle
    EXPECT_EQ(darkOutsideTitle, 0);
    EXPECT_GT(contentGrey, 20);
    EXPECT_EQ(greyOutside, 0);
    // The clickable area is the content's rectangle: from 11 to 209 across and from 35 to 150
    // down, which is 198 x 115.
    EXPECT_EQ(w->ClickRect(), (WinRect{11, 35, W - 11, H - 10}));

    auto* button = w->findChild<CBitButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), QRect(W - 29, 15, 8, 8));
    EXPECT_EQ(button->text(), QStringLiteral("닫기"));
    EXPECT_EQ(img.pixel(W - 29 + 1, 15 + 1), qRgb(0x80, 0x80, 0x80));   // the little x
}

TEST_F(NotiWndTest, ContentWrapsAndEndsInAnEllipsis) {
    CNotiWnd* w = Make({});
    const QFont& font = w->ContentFont();
    const QFontMetrics fm(font);
    // The size of the content area in a default window: 220 - 22 and 160 - 45.
    const int width = 198, height = 115;
    // Whole lines only: a line spacing of 18, for example, would give 115 / 18 = 6.
    const int fit = height / fm.lineSpacing();

    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("단어 word ");
    const QStringList lines = NotiContentLines(longText, font, width, height);
    ASSERT_EQ(lines.size(), fit);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // Trimmed before measuring, so a space left over at the wrap point does not count as too wide.
    for (const QString& l : lines)
        EXPECT_LE(fm.horizontalAdvance(l.trimmed()), width) << l.toStdString();

    // Both kinds of line end break the text, and the carriage return does not stay in the line.
    EXPECT_EQ(NotiContentLines(QStringLiteral("one\r\ntwo\nthree"), font, width, height),
              (QStringList{"one", "two", "three"}));
    EXPECT_EQ(NotiContentLines(QStringLiteral("short"), font, width, height), QStringList{"short"});
    EXPECT_EQ(NotiContentLines(longText, font, width, 3).size(), 1);   // a sliver still shows one line
    // Empty text gives no line, although even the smallest height shows one for real text.
    EXPECT_TRUE(NotiContentLines(QString(), font, width, height).isEmpty());
}

TEST_F(NotiWndTest, CloseButtonAndClicks) {
    // Sends the press straight to the window and then runs the queued events. Deferred deletes are
    // not run here, so the window can still take another press until GoneSoon() removes it.
    auto press = [](QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
        QCoreApplication::processEvents();
    };
    QPointer<CNotiWnd> w = Make({{"CON", "x"}});
    QSignalSpy clicked(w.data(), &CNotiWnd::ContentClicked);
    QSignalSpy closing(w.data(), &CNotiWnd::Closing);
    w->ShowNoActivate(false);
    w->repaint();   // the content's rectangle is known from the first paint on
    press(w, {50, 20});                   // the title row
    press(w, {5, 80});                    // the margin
    press(w, {50, 80}, Qt::RightButton);  // the content, but not a left click
    // None of the three presses above may close the window or count as a click on the content.
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(clicked.count(), 0);

    press(w, {50, 80});   // the content: the alert has been seen to
    press(w, {60, 90});   // a second click before it closes counts once
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(GoneSoon(w));
    // The spy keeps its count after the window it watched is gone.
    EXPECT_EQ(closing.count(), 1);

    QPointer<CNotiWnd> other = Make({{"CON", "x"}});
    QSignalSpy otherClicked(other.data(), &CNotiWnd::ContentClicked);
    other->ShowNoActivate(false);
    // The button closes the window without reporting the content as clicked.
    other->findChild<CBitButton*>()->click();
    EXPECT_TRUE(GoneSoon(other));
    EXPECT_EQ(otherClicked.count(), 0);
}

TEST_F(NotiWndTest, ClosingMidEntranceAndBadSizesAreHarmless) {
    QPointer<CNotiWnd> w = Make({{"ANIM", "2"}});
    w->Timers().Fire(kStart);
    w->Timers().Fire(kStep);
    // The step timer is still active here, so the close interrupts a running entrance.
    w->close();
    EXPECT_TRUE(GoneSoon(w));

    // Values at and beyond the 32-bit range: YY does not fit in an int at all, and CLOSESEC in
    // milliseconds would overflow one. The size must still end up within bounds and the close
    // period above 0.
    CNotiWnd* odd = Make({{"WW", "-50"}, {"HH", "2147483647"}, {"XX", "-2147483648"}, {"YY", "99999999999"},
                          {"CLOSESEC", "2147483647"}, {"ANIM", "2"}});
    EXPECT_GE(odd->width(), 1);
    EXPECT_LE(odd->height(), 4096);
    odd->Timers().Fire(kStart);
    for (int i = 0; i < 10; ++i)
        odd->Timers().Fire(kStep);
    EXPECT_GT(odd->Timers().Period(kClose), 0);
    EXPECT_FALSE(odd->grab().isNull());
}

} // namespace
