// Window helpers, profile, dialogs, sound and process termination in a real (offscreen)
// application and with real child processes.
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "platform/Sound.h"
#include "platform/TermSignals.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/Wait.h"

namespace {

using testsupport::WaitFor;

TEST(WorkAreaTest, PrimaryScreenAvailableGeometryWithExclusiveEdges) {
    // QRect::right() is x + width - 1, so the expected edges are built from x + width instead. A
    // screen 800 wide at x 0 must give right 800, not 799.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const WinRect r = GetScreenWorkRect();
    EXPECT_EQ(r, (WinRect{avail.x(), avail.y(), avail.x() + avail.width(), avail.y() + avail.height()}));
    EXPECT_EQ(r.width(), avail.width());

    // The override takes effect for later GetScreenWorkRect() calls. Passing nullopt brings the
    // real screen back, and without that later tests would still see 1920 x 1040.
    SetScreenWorkRectForTests(WinRect{0, 0, 1920, 1040});
    EXPECT_EQ(GetScreenWorkRect(), (WinRect{0, 0, 1920, 1040}));
    SetScreenWorkRectForTests(std::nullopt);
    EXPECT_EQ(GetScreenWorkRect(), r);

    const QRect full = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(GetDesktopRect().width(), full.width());
    EXPECT_EQ(GetDesktopRect().height(), full.height());
}

TEST(WindowTest, TopmostChangesWithoutRecreatingTheWindow) {
    QWidget w(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    SetTopmost(&w, true);  // before the window exists
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    w.show();
    QWindow* handle = w.windowHandle();
    ASSERT_NE(handle, nullptr);
    // The handle and id are remembered because changing flags through QWidget::setWindowFlags()
    // hides the widget and can give it a new native window. The checks below rule out both.
    const WId id = w.winId();

    SetTopmost(&w, false);
    EXPECT_EQ(w.windowHandle(), handle);
    EXPECT_EQ(w.winId(), id);
    EXPECT_TRUE(w.isVisible());
    // QWidget and QWindow each keep their own flags, so both must have dropped the hint, while
    // unrelated flags such as frameless stay.
    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));

    SetTopmost(&w, true);
    EXPECT_EQ(w.winId(), id);
    EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(WindowTest, MoveWindowAndWindowRectAgree) {
    QWidget w(nullptr, Qt::FramelessWindowHint);
    w.show();
    // WinRect takes edges, not a size: left 30, top 40, right 280, bottom 220 for a window of 250
    // x 180.
    const WinRect target{30, 40, 30 + 250, 40 + 180};
    MoveWindow(&w, target);
    // A window system may apply a move later, hence the wait. The plain comparison after it
    // reports the two rectangles if they still differ.
    EXPECT_TRUE(WaitFor([&] { return WindowRect(&w) == target; }, 3000));
    EXPECT_EQ(WindowRect(&w), target);

    ShowWindowCmd(&w, ShowCmd::Hide);
    EXPECT_FALSE(w.isVisible());
    ShowWindowCmd(&w, ShowCmd::Show);
    EXPECT_TRUE(w.isVisible());
    SetForegroundWindow(&w);
    FlashWindow(&w);
    ShowWindowCmd(nullptr, ShowCmd::Show);  // no window: nothing happens
    EXPECT_FALSE(IsIconic(nullptr));
    EXPECT_FALSE(IsZoomed(nullptr));
}

TEST(ProfileTest, WritesAreOnDiskAtOnce) {
    // Nothing is stored under these keys yet, so the caller's default comes back. This relies on
    // the empty settings directory that main() sets up.
    EXPECT_EQ(Profile::GetInt(QStringLiteral("CHAT"), QStringLiteral("XX"), -7), -7);
    EXPECT_EQ(Profile::GetString(QStringLiteral("ALARM"), QStringLiteral("CFG"), QStringLiteral("d")),
              QStringLiteral("d"));
    Profile::WriteInt(QStringLiteral("CHAT"), QStringLiteral("XX"), 123);
    // The characters = ; [ ] and the Korean text can be special in an ini file, so the value shows
    // that escaping survives the round trip.
    const QString cfg = QStringLiteral("<PKT><SOUND>1</SOUND><MSG>가=나;[x]</MSG></PKT>");
    Profile::WriteString(QStringLiteral("ALARM"), QStringLiteral("CFG"), cfg);

    QSettings other(QStringLiteral("oTide"), QStringLiteral("Orvalis"));  // as a second process would
    // Section and key are joined with a slash: section CHAT with key XX is read as CHAT/XX.
    EXPECT_EQ(other.value(QStringLiteral("CHAT/XX")).toInt(), 123);
    EXPECT_EQ(other.value(QStringLiteral("ALARM/CFG")).toString(), cfg);
    EXPECT_EQ(Profile::GetInt(QStringLiteral("CHAT"), QStringLiteral("XX"), -7), 123);
    EXPECT_EQ(Profile::GetString(QStringLiteral("ALARM"), QStringLiteral("CFG"), QString()), cfg);
    Profile::WriteString(QStringLiteral("CHAT"), QStringLiteral("YY"), QStringLiteral("not a number"));
    // Text that does not parse as a number gives the caller's default 5, not the 0 that a bare
    // toInt() returns.
    EXPECT_EQ(Profile::GetInt(QStringLiteral("CHAT"), QStringLiteral("YY"), 5), 5);
}

// Stands in for the real dialogs: each call adds one line to the log and returns at once, so no
// test waits for a user. Caption oTide with text a is logged as "M:oTide|a", or with W: for a
// warning and Q: for a question.
class RecordingDialogs : public IDialogs {
public:
    void Message(const QString& caption, const QString& text, bool warning) override {
        log << (warning ? QStringLiteral("W:") : QStringLiteral("M:")) + caption + QLatin1Char('|') + text;
    }
    bool AskYesNo(const QString& caption, const QString& text) override {
        log << QStringLiteral("Q:") + caption + QLatin1Char('|') + text;
        return answer;
    }
    QStringList log;
    bool answer = true;
};

TEST(DialogsTest, TestOverrideReceivesCaptionAndAnswers) {
    RecordingDialogs fake;
    Dialogs::SetForTests(&fake);
    EXPECT_EQ(Dialogs::Caption(), QStringLiteral("Orvalis"));
    Dialogs::SetCaption(QStringLiteral("oTide"));
    Dialogs::Message(QStringLiteral("a"));
    Dialogs::Warning(QStringLiteral("b"));
    EXPECT_TRUE(Dialogs::AskYesNo(QStringLiteral("종료하시겠습니까?")));
    fake.answer = false;
    EXPECT_FALSE(Dialogs::AskYesNo(QStringLiteral("c")));
    // The fake lives on this test's stack, so it must be unregistered before the function returns.
    // The caption is put back too, because the first check above expects the default one.
    Dialogs::SetForTests(nullptr);
    Dialogs::SetCaption(QStringLiteral("Orvalis"));
    EXPECT_EQ(fake.log, (QStringList{QStringLiteral("M:oTide|a"), QStringLiteral("W:oTide|b"),
                                     QStringLiteral("Q:oTide|종료하시겠습니까?"), QStringLiteral("Q:oTide|c")}));
}

TEST(SoundTest, PlaysWithoutErrorAndCounts) {
    // The count runs on across the whole process, so only the difference from this starting value
    // is meaningful.
    const int before = Sound::PlayCountForTests();
    Sound::PlayAlert();
    Sound::PlayAlert();
    EXPECT_EQ(Sound::PlayCountForTests(), before + 2);   // played at once on the UI thread
    // From another thread it is handed over: played by the UI thread, not by the asking one.
    std::thread([] { Sound::PlayAlert(); }).join();
    // The asking thread has finished, but this thread has not handled events since, so the third
    // sound is still waiting.
    EXPECT_EQ(Sound::PlayCountForTests(), before + 2);
    EXPECT_TRUE(WaitFor([&] { return Sound::PlayCountForTests() == before + 3; }));
}

// Runs copies of /bin/sleep under a random name, so that killing by name can only hit processes
// this fixture started. Start() adds a child, Running() counts those still alive, and TearDown()
// ends whatever a test leaves behind.
class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name no other test's process can have; the file is upper case, the search is not.
        m_tag = QStringLiteral("Q7T%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
        // With the tag Q7T123456 the file is XQ7T123456.EXE. The leading X makes a search for the
        // tag match inside the name rather than at its start.
        m_exe = m_dir.filePath(QStringLiteral("X") + m_tag + QStringLiteral(".EXE"));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_exe));
        QFile::setPermissions(m_exe, QFile::ReadOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        for (auto& p : m_procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // The child sleeps for 300 seconds, so within a test it ends only when killed. The fixture
    // keeps ownership, and the returned pointer stays valid when the vector grows.
    QProcess* Start() {
        m_procs.push_back(std::make_unique<QProcess>());
        m_procs.back()->start(m_exe, {QStringLiteral("300")});
        EXPECT_TRUE(m_procs.back()->waitForStarted(10000));
        return m_procs.back().get();
    }
    int Running() {
        // QProcess learns of a child's end through the event loop. Without this call a killed
        // child could still be reported as running.
        QCoreApplication::processEvents();
        int n = 0;
        for (auto& p : m_procs) n += p->state() != QProcess::NotRunning;
        return n;
    }
    // Declared before m_procs and therefore destroyed after it, so the executable's directory
    // outlasts the process objects.
    QTemporaryDir m_dir;
    QString m_tag, m_exe;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

TEST_F(KillTest, EndsOneMatchingProcessPerCall) {
    Start();
    Start();
    const QString name = m_tag.toLower() + QStringLiteral(".exe");
    ASSERT_EQ(Running(), 2);

    EXPECT_TRUE(KillProcessByName(name));
    EXPECT_TRUE(WaitFor([&] { return Running() == 1; }));
    // Gives a second process, had it been signalled by mistake, time to end before the count is
    // checked again.
    QThread::msleep(100);
    EXPECT_EQ(Running(), 1);  // the other one is still there

    EXPECT_TRUE(KillProcessByName(name));
    EXPECT_TRUE(WaitFor([&] { return Running() == 0; }));
    EXPECT_FALSE(KillProcessByName(name));
    EXPECT_FALSE(KillProcessByName(QString()));
}

TEST_F(KillTest, EndedButUnreapedProcessIsNotCountedAgain) {
    // A child that has ended but was not yet waited for must not count as ended again.
    QProcess* p = Start();
    // Taken before the kill, because processId() returns 0 once QProcess has noticed the end.
    const qint64 pid = p->processId();
    EXPECT_TRUE(KillProcessByName(m_tag));
    // Wait, without running the event loop, until it has died (zombie or already reaped).
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    auto dead = [&] {
        QFile f(stat);
        // No stat file means the process has already been reaped.
        if (!f.open(QIODevice::ReadOnly)) return true;
        const QByteArray s = f.readAll();
        // The state letter follows the name in parentheses, as in "1234 (name) Z 1". The name may
        // itself contain a parenthesis, so the last one is searched for, and + 2 skips it and the
        // space.
        return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
    };
    QDeadlineTimer deadline(10000);
    while (!dead() && !deadline.hasExpired()) QThread::msleep(5);
    ASSERT_TRUE(dead());
    EXPECT_FALSE(KillProcessByName(m_tag)) << "pid " << pid;
}

TEST(TermSignalsTest, EndingSignalsArriveInTheEventLoopInsteadOfEndingTheProcess) {
    TermSignals term;
    // Must hold before any signal is sent, since the default action of these signals would end the
    // test program.
    ASSERT_TRUE(term.Installed());
    QList<int> got;
    QObject::connect(&term, &TermSignals::received, [&](int s) { got << s; });
    // From another thread too: the handler may run on any of the process's threads.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    ::raise(SIGINT);
    ::raise(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return got.size() == 3; }));
    // Signals may arrive in a different order than they were sent, so the list is sorted: SIGHUP
    // is 1, SIGINT 2 and SIGTERM 15.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QList<int>{SIGHUP, SIGINT, SIGTERM}));
}

}  // namespace

int main(int argc, char** argv) {
    // Keep the profile of the person running the tests out of reach.
    QTemporaryDir config;
    // Set before any test opens the settings. All tests in this run share the directory, which is
    // removed when main() returns.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // QApplication picks its platform plugin when constructed, so this has to come first. A value
    // already set by the caller is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The tests run on the UI thread without app.exec(), so queued events are handled only when a
    // test processes them itself.
    return RUN_ALL_TESTS();
}
