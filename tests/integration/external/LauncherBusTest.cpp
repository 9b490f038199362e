// The watchdog against the real window bus and the stand-in trading program.

#include "support/Wait.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "external/Launcher.h"
#include "platform/Messages.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessUtils.h"
#include "platform/WindowBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>
#include <gtest/gtest.h>

using testsupport::WaitFor;

#ifndef OTIDE_STANDIN
// Lets the file compile when the build gives no path; SetUp checks that the program exists before
// a test body runs.
#define OTIDE_STANDIN ""
#endif

namespace {

// The main frame's part of the exchange: a published window that stores registrations.
class MainWindowHost : public ILauncherHost, public BusWindowHandler {
public:
    // Each test fills the rows before calling CheckTradingPrograms. Handles arrive later through
    // BusSendMessage.
    SecHandleTable table;
    int curSec = 0;
    // One entry per queued packet, as SEC.NTH:Q7T, for example "0.1:YES". A missing number shows
    // as -1 and a missing Q7T as "?".
    QStringList states;
    QList<int> timers;
    // Declared last, so it is destroyed first and the fields its handler uses outlive it.
    BusWindow window{this, QStringLiteral("oTideClass")};

    SecHandleTable& SecHandles() override { return table; }
    int CurSec() const override { return curSec; }
    int MemberNo() const override { return 4711; }
    WindowHandle MainWindowHandle() const override { return window.Handle(); }
    void QueueOnMainPage(std::unique_ptr<CPacket> p) override {
        states << QStringLiteral("%1.%2:%3")
                      .arg(p->GetInt("SEC", -1))
                      .arg(p->GetInt("NTH", -1))
                      .arg(p->GetValue("Q7T", "?"));
    }
    void SetLaunchTimer(int ms) override { timers << ms; }

    // A registration packs the instance into wParam as nSec * 10 + nNth: instance 2.0 sends 20 and
    // instance 0.1 sends 1. lParam is the program's window handle, stored in the matching row. A
    // number without a row changes nothing.
    qint64 BusSendMessage(uint message, quint64 wParam, quint64 lParam) override {
        if (message == Msg::WM_TRADER_REGISTER)
            for (_SECHANDLE& e : table)
                if (quint64(e.nSec) * 10 + quint64(e.nNth) == wParam)
                    e.hWnd = lParam;
        return 0;
    }
    qint64 BusCopyData(quint64, quint64, const QByteArray&) override { return 0; }
};

// Runs the launcher with a published window as its host. What the started programs did is read
// from the JSON log they write, since most of them are not processes the fixture holds.
class LauncherBusTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString logPath;
    MainWindowHost host;
    QList<QProcess*> manual;

    void SetUp() override {
        if (!FileExists(QStringLiteral(OTIDE_STANDIN)))
            GTEST_SKIP() << "stand-in trading program not built";
        // The process id keeps this name apart from that of another run on the same session bus.
        ASSERT_TRUE(host.window.Publish(QStringLiteral("h7 main %1").arg(getpid())));
        logPath = dir.filePath("standin.log");
        const QFileInfo standin(QStringLiteral(OTIDE_STANDIN));
        // EXEDIR lies under the client's folder, so reach the stand-in relative to it.
        WriteSettings(QDir(GetModuleDir()).relativeFilePath(standin.absolutePath()),
                      standin.fileName());
        // Set in the test's own environment, so that programs started from here inherit it. The
        // settings path is exported only after WriteSettings has set it.
        qputenv("Q7T_STANDIN_LOG", QFile::encodeName(logPath));
        qputenv("Q7T_STANDIN_INI", QFile::encodeName(Settings::SettingsPath()));
    }

    // Finds the programs through their log entries. Only those that created the mutex are
    // signalled, because a copy that found it taken leaves by itself. The signal comes before the
    // wait on the manual processes, which would otherwise sit out its 5 s.
    void TearDown() override {
        for (const QJsonObject& e : Events("start"))
            if (e.value("mutex").toString() == "Created")
                ::kill(static_cast<pid_t>(e.value("pid").toInteger()), SIGTERM);
        for (QProcess* p : manual) {
            p->waitForFinished(5000);
            delete p;
        }
        Settings::SetPath(QString());
    }

    // Replaces the whole ini file and makes it current, so a test may call it again after SetUp.
    // The process id makes the mutex and window title unique to this run: process 1234 gets
    // H7MTX1234.
    void WriteSettings(const QString& exeDir, const QString& exeFile) {
        const QString ini = dir.filePath("vexta.ini");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The last call fills %2 and %3 in one pass, so a percent sign in the folder name is not
        // taken for a placeholder.
        const QString text = QStringLiteral("[VEXTA]\nMTX=H7MTX%1\nWINNAME=H7 TRADER %1\nEXEDIR=%2\nEXEFILE=%3\n")
                                 .arg(getpid())
                                 .arg(exeDir, exeFile);
        f.write(text.toUtf8());
        f.close();
        Settings::SetPath(ini);
    }

    // Reads the whole log anew on each call, so it can be polled. No log yet gives an empty list,
    // and blank or half-written lines parse to an empty object and are passed over. Without a
    // name, all events are returned.
    QList<QJsonObject> Events(const QString& name = QString()) const {
        QList<QJsonObject> out;
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (!e.isEmpty() && (name.isEmpty() || e.value("ev").toString() == name))
                out << e;
        }
        return out;
    }

    // The row is filled by BusSendMessage when the program's registration arrives during the wait.
    bool Registered(int index) {
        return WaitFor([&] { return host.table[index].hWnd != 0; });
    }
};

TEST_F(LauncherBusTest, StartsOneInstancePerRunUntilEachRegisters) {
    // A row is nSec, nNth and window handle; handle 0 means not registered yet.
    host.table = {{0, 1, 0}, {2, 0, 0}};
    CheckTradingPrograms(host);
    // Only the first instance is started and reported. The second waits for a later run, and the
    // timer is set to the shorter 30 s.
    EXPECT_EQ(host.states, QStringList{"0.1:YES"});
    EXPECT_EQ(host.timers.last(), 30000);
    ASSERT_TRUE(Registered(0));
    EXPECT_EQ(host.table[1].hWnd, 0u);

    const QList<QJsonObject> starts = Events("start");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].value("main").toString(), WindowBus::HandleText(host.window.Handle()));
    EXPECT_EQ(starts[0].value("member").toInteger(), 4711);
    EXPECT_EQ(starts[0].value("sec").toInteger(), 0);
    EXPECT_EQ(starts[0].value("nth").toInteger(), 1);

    // Instance 0 is alive now: reported, and instance 1 gets its turn.
    host.states.clear();
    CheckTradingPrograms(host);
    EXPECT_EQ(host.states, QStringList({"0.1:YES", "2.0:YES"}));
    ASSERT_TRUE(Registered(1));

    host.states.clear();
    // Both instances are registered now. With curSec at 1 they are reported in the other order,
    // and the timer goes to 60 s because nothing had to be started.
    host.curSec = 1;
    CheckTradingPrograms(host);
    EXPECT_EQ(host.states, QStringList({"2.0:YES", "0.1:YES"}));
    EXPECT_EQ(host.timers.last(), 60000);

    // A program that ended leaves a dead handle: that instance is started again.
    const WindowHandle gone = host.table[0].hWnd;
    const qint64 pid0 = Events("start")[0].value("pid").toInteger();
    ::kill(static_cast<pid_t>(pid0), SIGTERM);
    // Its window name and its mutex go separately; the launcher looks at both.
    const QString mutex = NamedMutex::BusName(Launcher::MutexName(QStringLiteral("H7MTX%1").arg(getpid()), 0, 1));
    ASSERT_TRUE(WaitFor([&] {
        return !WindowBus::IsWindow(gone) &&
               !QDBusConnection::sessionBus().interface()->isServiceRegistered(mutex).value();
    }, 15000));
    host.states.clear();
    host.curSec = 0;
    CheckTradingPrograms(host);
    // The run ends with the instance it starts, so 2.0 is not reported although it is alive.
    EXPECT_EQ(host.states, QStringList{"0.1:YES"});
    ASSERT_TRUE(WaitFor([&] { return host.table[0].hWnd != gone; }));
}

TEST_F(LauncherBusTest, RunningProgramWithoutRegistrationIsReannounced) {
    // A program still starting: it holds the mutex and shows its title but has not registered.
    auto* early = new QProcess;
    // TearDown waits for this process and deletes it.
    manual << early;
    early->start(QStringLiteral(OTIDE_STANDIN),
                 {WindowBus::HandleText(host.window.Handle()), "4711", "3", "2", "--no-register"});
    ASSERT_TRUE(WaitFor([&] { return !Events("start").isEmpty(); }));
    // The program must hold the mutex before the launcher looks, or the launcher would take the
    // instance as not running.
    ASSERT_EQ(Events("start")[0].value("mutex").toString(), "Created");

    host.table = {{3, 2, 0}};
    CheckTradingPrograms(host);
    // ING stands for the program found running without a handle, YES for the further start that
    // follows in the same run.
    EXPECT_EQ(host.states, QStringList({"3.2:ING", "3.2:YES"}));
    EXPECT_EQ(host.timers.last(), 30000);

    ASSERT_TRUE(WaitFor([&] {
        for (const QJsonObject& m : Events("message"))
            if (m.value("msg").toInteger() == Msg::WM_TRADER_REGISTER)
                return true;
        return false;
    }));
    const QJsonObject m = Events("message")[0];
    // Towards the program, w is the plain nSec 3, not the packed 32 that a registration of
    // instance 3.2 would carry.
    EXPECT_EQ(m.value("w").toInteger(), 3);
    EXPECT_EQ(m.value("lhex").toString(), WindowBus::HandleText(host.window.Handle()));

    // The launcher started it once more; that copy finds the mutex taken and leaves.
    ASSERT_TRUE(WaitFor([&] { return Events("start").size() == 2; }));
    // Events keep the order of the log, so index 1 is the launcher's copy and index 0 the one
    // started by hand.
    EXPECT_EQ(Events("start")[1].value("mutex").toString(), "AlreadyExists");
}

TEST_F(LauncherBusTest, MissingProgramFileReportsNo) {
    // Overrides the settings from SetUp with a file name that should not exist anywhere.
    WriteSettings(QString(), QStringLiteral("no-such-trader-%1").arg(getpid()));
    host.table = {{1, 0, 0}};
    CheckTradingPrograms(host);
    EXPECT_EQ(host.states, QStringList{"1.0:NO"});
    // With no program to start, the next check is put off for ten minutes instead of 30 s.
    EXPECT_EQ(host.timers.last(), 600000);
    EXPECT_TRUE(Events().isEmpty());
}

}  // namespace
