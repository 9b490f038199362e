// Timer set, file and autostart helpers and the lock wrappers; no display needed.
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "platform/UiThread.h"
#include "platform/WindowCover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Wait.h"

namespace {

using testsupport::WaitFor;

// Period answers -1 for an id that is not set, both before the first SetTimer and after KillTimer.
// Setting an active id again replaces its period.
TEST(TimerSetTest, PeriodsFollowSetAndKill) {
    TimerSet timers([](int) {});
    EXPECT_EQ(timers.Period(50001), -1);
    timers.SetTimer(50001, 1000);
    timers.SetTimer(50002, 100);
    EXPECT_TRUE(timers.IsActive(50001));
    EXPECT_EQ(timers.Period(50001), 1000);
    timers.SetTimer(50001, 3000);  // re-set: restarted with the new period
    EXPECT_EQ(timers.Period(50001), 3000);
    // The list is compared whole, so the second SetTimer on 50001 must not leave a duplicate
    // entry.
    EXPECT_EQ(timers.ActiveIds(), (QList<int>{50001, 50002}));
    timers.KillTimer(50001);
    timers.KillTimer(777);  // unknown id is harmless
    EXPECT_FALSE(timers.IsActive(50001));
    EXPECT_EQ(timers.Period(50001), -1);
    EXPECT_EQ(timers.ActiveIds(), (QList<int>{50002}));
}

// Fire runs the tick at once, without waiting for the period. At 60000 ms the timer cannot expire
// by itself during the test, so both recorded ticks come from the two calls made while id 2 was
// set.
TEST(TimerSetTest, FireRunsTickOnlyForSetTimers) {
    QList<int> ticks;
    TimerSet timers([&](int id) { ticks.append(id); });
    timers.Fire(1);
    timers.SetTimer(2, 60000);
    timers.Fire(2);
    timers.Fire(2);
    timers.KillTimer(2);
    timers.Fire(2);
    EXPECT_EQ(ticks, (QList<int>{2, 2}));
}

// The callback needs the set it belongs to, so the pointer is declared first and captured by
// reference. This works because no tick can run before the assignment is done.
TEST(TimerSetTest, RepeatsUntilKilledInsideItsOwnTick) {
    int ticks = 0;
    std::unique_ptr<TimerSet> timers;
    timers = std::make_unique<TimerSet>([&](int id) {
        // The third tick kills its own timer while the callback is still running, so the set must
        // cope with losing an entry in the middle of its tick.
        if (++ticks == 3) timers->KillTimer(id);
    });
    timers->SetTimer(7, 10);
    EXPECT_TRUE(WaitFor([&] { return !timers->IsActive(7); }));
    EXPECT_EQ(ticks, 3);
    // Handles what is still pending; a tick left in the queue after the kill would raise the count
    // to 4.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(ticks, 3);
}

// Each tick kills its timer and sets it again with a new period: 11 ms after the first tick, 12
// after the second, 13 after the third. The new setting must win over any clean-up that follows
// the callback.
TEST(TimerSetTest, ReSetInsideItsOwnTickKeepsRunning) {
    int ticks = 0;
    std::unique_ptr<TimerSet> timers;
    timers = std::make_unique<TimerSet>([&](int id) {
        ++ticks;
        timers->KillTimer(id);
        timers->SetTimer(id, 10 + ticks);
    });
    timers->SetTimer(9, 10);
    EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
    EXPECT_TRUE(timers->IsActive(9));
    // Compared with the live counter rather than a fixed 13, because more than three ticks may
    // have run before the wait ended.
    EXPECT_EQ(timers->Period(9), 10 + ticks);
}

// X event codes: 2 key press, 12 expose, 15 visibility notify, 19 map notify, 22 configure
// notify; visibility states 0 unobscured, 1 partially obscured, 2 fully obscured.
TEST(WindowCoverTest, OnlyAWhollyObscuredWindowIsCovered) {
    // An empty optional means that the event tells nothing about cover. The rows for types 22 and
    // 2 carry state 2 and still expect it, so the state byte counts only for the event types that
    // have a say. The row with 0x80 set needs that bit masked off before the type is compared.
    struct Case {
        quint8 type, state;
        std::optional<bool> covered;
    } cases[] = {
        {15, 2, true},
        {15 | 0x80, 2, true},   // sent by another client: the same news
        {15, 1, false},
        {15, 0, false},
        {12, 0, false},         // some of it is on screen again
        {19, 0, false},
        {22, 2, std::nullopt},
        {2, 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowCover::CoveredAfter(c.type, c.state), c.covered) << int(c.type) << "/" << int(c.state);
}

// An empty file without execute permission is enough; a folder, an empty name and a missing path
// are not.
TEST(FileExistsTest, OnlyRegularFiles) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.exe"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.filePath(QStringLiteral("missing.exe"))));
    EXPECT_EQ(GetModuleDir(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(GetModuleDir().endsWith(QLatin1Char('/')));
}

// Points XDG_CONFIG_HOME at a temporary folder, so entries are written there and not in the user's
// own configuration. Each test gets a new fixture object and with it an empty folder.
class AutoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_old); }
    QString EntryPath() const { return m_dir.filePath(QStringLiteral("autostart/TALVEX.desktop")); }
    // A missing entry reads as an empty string, the same as an empty file, so tests for removal
    // ask QFile::exists instead.
    QString Entry() const {
        QFile f(EntryPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir m_dir;
    // The environment belongs to the whole process, so the earlier value is put back for the tests
    // that follow.
    QByteArray m_old;
};

// Enabling again succeeds and must leave one complete entry, which is why the whole text is
// compared. Disabling reports true only when there was an entry to remove, so the second call
// gives false.
TEST_F(AutoRunTest, EnableTwiceThenDisableOnce) {
    EXPECT_EQ(AutostartDir(), m_dir.filePath(QStringLiteral("autostart")));
    EXPECT_TRUE(SetAutoRun(true, QStringLiteral("TALVEX"), QStringLiteral("/opt/or/Talvex.exe")));
    EXPECT_TRUE(SetAutoRun(true, QStringLiteral("TALVEX"), QStringLiteral("/opt/or/Talvex.exe")));
    EXPECT_EQ(Entry(), QStringLiteral("[Desktop Entry]\nType=Application\nName=TALVEX\n"
                                      "Exec=\"/opt/or/Talvex.exe\"\nX-GNOME-Autostart-enabled=true\n"));
    EXPECT_TRUE(SetAutoRun(false, QStringLiteral("TALVEX"), QString()));
    EXPECT_FALSE(QFile::exists(EntryPath()));
    EXPECT_FALSE(SetAutoRun(false, QStringLiteral("TALVEX"), QString()));
}

TEST_F(AutoRunTest, RefusesMissingDataAndPathNames) {
    EXPECT_FALSE(SetAutoRun(true, QStringLiteral("TALVEX"), QString()));
    EXPECT_FALSE(SetAutoRun(true, QString(), QStringLiteral("/x")));
    EXPECT_FALSE(SetAutoRun(true, QStringLiteral("../evil"), QStringLiteral("/x")));
    EXPECT_FALSE(SetAutoRun(false, QStringLiteral("../TALVEX"), QString()));
    // A name of "../evil" would lead out of the autostart folder to evil.desktop directly in
    // m_dir, which is the level listed here.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

// The two escaping steps add up: one backslash in the data becomes two by quoting and four in the
// file. A quote, dollar sign or backtick gets one backslash from quoting, hence two in the file. A
// percent sign is doubled so that "%u" is not read as a field code, and a line break becomes a
// backslash and an n, so it cannot start a new key.
TEST_F(AutoRunTest, ExecQuotesTheDataAsOneArgument) {
    const struct {
        const char* data;
        const char* exec;
    } cases[] = {
        {"/home/kim/my apps/Talvex.exe", "Exec=\"/home/kim/my apps/Talvex.exe\""},
        // Quoting escapes one backslash each; the file format doubles every backslash again.
        {"/a\"b", "Exec=\"/a\\\\\"b\""},
        {"/a$HOME`id`", "Exec=\"/a\\\\$HOME\\\\`id\\\\`\""},
        {"/a\\b", "Exec=\"/a\\\\\\\\b\""},
        {"/100%u", "Exec=\"/100%%u\""},
        {"/a\nb", "Exec=\"/a\\nb\""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetAutoRun(true, QStringLiteral("TALVEX"), QString::fromUtf8(c.data)));
        // The line breaks on both sides make this a match of the whole line, not of a part of it.
        EXPECT_TRUE(Entry().contains(QLatin1Char('\n') + QString::fromUtf8(c.exec) + QLatin1Char('\n')))
            << c.data << "\n" << qPrintable(Entry());
    }
}

// touch creates one file per argument in the working folder, so the file names show how the
// parameter string was split.
TEST(StartDetachedTest, SplitsParametersWithoutShell) {
    QTemporaryDir dir;
    ASSERT_TRUE(StartDetached(QStringLiteral("/usr/bin/touch"), QStringLiteral("\"a b\" c '$HOME' ;x"), dir.path()));
    // Only double quotes group; single quotes are ordinary characters, "$" is never expanded.
    const QStringList expected{QStringLiteral(";x"), QStringLiteral("'$HOME'"), QStringLiteral("a b"),
                               QStringLiteral("c")};
    // The program runs on its own after StartDetached returns, so its files have to be waited for.
    // With ">=" a surplus file ends the wait too and then fails the comparison.
    EXPECT_TRUE(WaitFor([&] { return QDir(dir.path()).entryList(QDir::Files).size() >= 4; }));
    QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // Both lists are sorted by the same rule, so the ordering that QDir uses does not matter.
    files.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(files, sortedExpected);
    EXPECT_FALSE(StartDetached(QString(), QStringLiteral("x"), dir.path()));
    EXPECT_FALSE(StartDetached(dir.filePath(QStringLiteral("missing")), QString(), dir.path()));
}

// A started program holds only its standard streams, gets default signals and no blocked one,
// and is nobody's child.
TEST(StartProgramTest, ChildHoldsOnlyItsStandardStreams) {
    QTemporaryDir dir;
    const int leaked = ::open("/dev/null", O_RDONLY);   // no close-on-exec, as a library may leave one
    // Descriptors 0 to 2 are the standard streams, which the child keeps; a number in that range
    // would prove nothing.
    ASSERT_GT(leaked, 2);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
    auto* oldPipe = ::signal(SIGPIPE, SIG_IGN);
    const QString out = dir.filePath(QStringLiteral("out"));
    // The shell reports on itself through /proc/$$: whether the descriptor is there, then its
    // signal masks, then its folder. It writes to out.tmp and renames it at the end, so once "out"
    // exists it is complete.
    const QString script = QStringLiteral("{ [ -e /proc/$$/fd/%1 ] && echo held || echo closed; "
                                          "grep -E '^Sig(Blk|Ign)' /proc/$$/status; pwd; } > out.tmp; mv out.tmp out")
                               .arg(leaked);
    qint64 pid = 0;
    // The signal mask, the SIGPIPE handling and the descriptor are put back right after this call,
    // before an ASSERT can leave the test with them changed.
    const bool started = StartProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, dir.path(), &pid);
    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ASSERT_TRUE(started);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(out); }));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "closed");
    EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
    EXPECT_EQ(lines[2], "SigIgn:\t0000000000000000");
    // The shell may print the resolved path when the temporary folder is reached through a
    // symbolic link, so the canonical path is expected.
    EXPECT_EQ(QString::fromUtf8(lines[3]), QDir(dir.path()).canonicalPath());
    // Not our child: nothing to reap, it never becomes our zombie.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    // ECHILD tells a process that is not our child from other failures of waitpid; errno has to be
    // read before another call can change it.
    EXPECT_EQ(errno, ECHILD);
}

// The same for a process the caller keeps (pkexec): its own pipes stay, ours go.
TEST(StartProgramTest, KeptProcessIsConfinedToo) {
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(leaked, 2);
    QProcess process;
    // Must come before start, since it prepares how the child is launched. The child's answer
    // arrives through its output pipe, so closing too much would fail the test as well.
    ConfineChildProcess(process);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("[ -e /proc/$$/fd/%1 ] && echo held || echo closed").arg(leaked)});
    ::close(leaked);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.readAllStandardOutput(), "closed\n");
    EXPECT_EQ(process.exitCode(), 0);
}

// A failed start has to reach the caller as false with the cause in errno, including a working
// folder that does not exist although the program does.
TEST(StartProgramTest, FailuresComeBackWithTheirReason) {
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();
    struct Case { QString program; QString workDir; int error; };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing")), QString(), ENOENT},
        {dir.filePath(QStringLiteral("plain")), QString(), EACCES},        // not executable
        {QStringLiteral("/bin/true"), dir.filePath(QStringLiteral("no-such-folder")), ENOENT},
        {QStringLiteral("true"), QString(), ENOENT},                        // never looked up on PATH
        {QString(), QString(), ENOENT},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so a value left by the row before cannot pass for this one's
        // reason.
        errno = 0;
        EXPECT_FALSE(StartProgram(c.program, {}, c.workDir)) << c.program.toStdString();
        EXPECT_EQ(errno, c.error) << c.program.toStdString();
    }
}

// The other thread fails to unlock, then blocks in Lock until this thread has released the mutex
// as often as it took it. The flags are atomic because this thread reads them while the other is
// running.
TEST(LockTest, MutexExcludesOtherThreadsAndOnlyOwnerUnlocks) {
    CMyMutex mutex;
    mutex.Lock();
    std::atomic<bool> otherGotIt{false};
    std::atomic<bool> otherUnlockFailed{false};
    std::thread other([&] {
        otherUnlockFailed = !mutex.Unlock();  // not the owner
        mutex.Lock();
        otherGotIt = true;
        mutex.Unlock();
    });
    // Gives the other thread time to reach its Lock. A slow start does no harm, as it cannot get
    // the mutex before the last Unlock below.
    QThread::msleep(50);
    EXPECT_FALSE(otherGotIt.load());
    // The depth is now two, so the first Unlock brings it to one and the mutex stays held; the
    // second one lets the other thread in.
    mutex.Lock();  // the owner may take it again without hanging
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(otherGotIt.load());
    EXPECT_TRUE(mutex.Unlock());
    other.join();
    EXPECT_TRUE(otherGotIt.load());
    EXPECT_TRUE(otherUnlockFailed.load());
    EXPECT_FALSE(mutex.Unlock());  // not held
}

// The semaphore starts full at one, so Unlock without a Lock before it is refused. After Lock has
// taken the count to zero, Unlock succeeds.
TEST(LockTest, SemaphoreCountsOne) {
    CMySemaphore sem;
    EXPECT_FALSE(sem.Unlock());  // already at its maximum
    sem.Lock();
    EXPECT_TRUE(sem.Unlock());
}

// What OTIDE_ASSERT_UI_THREAD checks in debug builds.
TEST(UiThread, OnlyTheApplicationsThreadIsTheUiThread) {
    EXPECT_TRUE(OnUiThread());
    // Starts as true, so false can only come from the call on the other thread.
    bool there = true;
    std::thread([&] { there = OnUiThread(); }).join();
    EXPECT_FALSE(there);
    OTIDE_ASSERT_UI_THREAD();
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests run: timers need its event dispatcher, and the thread it is made on
    // is the one OnUiThread accepts.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
