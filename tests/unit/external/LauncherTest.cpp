#include "core/Packet.h"
#include "external/Launcher.h"
#include "platform/Messages.h"

#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* moduleDir;
    const char* exeDir;
    const char* exeFile;
    const char* program;
    const char* folder;
};

TEST(LauncherNames, MutexAndTitleFormats) {
    EXPECT_EQ(Launcher::MutexName("Q7TFORTALVEX", 0, 1), "Q7TFORTALVEX-0-1");
    EXPECT_EQ(Launcher::MutexName("M", -2, 12), "M--2-12");
    EXPECT_EQ(Launcher::WindowTitle("Q7T TRADER", 0, 1), "Q7T TRADER(0.1)");
    EXPECT_EQ(Launcher::WindowTitle("", 8, 9), "(8.9)");
}

TEST(LauncherNames, PathsJoinAndFoldEmptyFolder) {
    const NameCase cases[] = {
        {"/opt/client", "", "KRT.exe", "/opt/client/KRT.exe", "/opt/client"},
        {"/opt/client", "q7t", "KRT.exe", "/opt/client/q7t/KRT.exe", "/opt/client/q7t"},
        {"/opt/client", "q7t/", "KRT.exe", "/opt/client/q7t/KRT.exe", "/opt/client/q7t"},
        {"/opt/my client", "bin dir", "run me", "/opt/my client/bin dir/run me",
         "/opt/my client/bin dir"},
        {"/opt/client", "../tools", "KRT.exe", "/opt/tools/KRT.exe", "/opt/tools"},
        // No file name leaves the folder itself, which is no file.
        {"/opt/client", "", "", "/opt/client", "/opt/client"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.exeDir) + "|" + c.exeFile);
        EXPECT_EQ(Launcher::ProgramPath(c.moduleDir, c.exeDir, c.exeFile), c.program);
        EXPECT_EQ(Launcher::WorkingFolder(c.moduleDir, c.exeDir), c.folder);
    }
}

TEST(LauncherNames, ArgumentsAreHexHandleThenDecimals) {
    EXPECT_EQ(Launcher::Arguments(0x1A2Bu, 4711, 0, 1), QStringList({"1a2b", "4711", "0", "1"}));
    EXPECT_EQ(Launcher::Arguments(0xFEDCBA9876543210ull, -5, 8, 9),
              QStringList({"fedcba9876543210", "-5", "8", "9"}));
    EXPECT_EQ(Launcher::Arguments(0, 0, 0, 0), QStringList({"0", "0", "0", "0"}));
}

TEST(LauncherNames, StatePacketText) {
    EXPECT_EQ(Launcher::StatePacket(3, 1, "ING")->GetText(),
              "<PKT><GBN>902</GBN><SEC>3</SEC><NTH>1</NTH><Q7T>ING</Q7T></PKT>");
}

// ---- the watchdog's decisions, against a recording host and outside world ----

class FakeHost : public ILauncherHost {
public:
    SecHandleTable table;
    int curSec = 0;
    int memberNo = 4711;
    WindowHandle mainWnd = 0xabc;
    QStringList states;   // "s.n:STATE" in queue order
    QList<int> timers;

    SecHandleTable& SecHandles() override { return table; }
    int CurSec() const override { return curSec; }
    int MemberNo() const override { return memberNo; }
    WindowHandle MainWindowHandle() const override { return mainWnd; }
    void QueueOnMainPage(std::unique_ptr<CPacket> p) override {
        EXPECT_EQ(p->GetInt("GBN", -1), 902);
        states << QStringLiteral("%1.%2:%3")
                      .arg(p->GetInt("SEC", -1))
                      .arg(p->GetInt("NTH", -1))
                      .arg(p->GetValue("Q7T", "?"));
    }
    void SetLaunchTimer(int ms) override { timers << ms; }
};

class FakeOps : public ILauncherOps {
public:
    QMap<QString, QString> settings;
    QSet<WindowHandle> alive;
    NamedMutex::Result mutexResult = NamedMutex::Result::Created;
    QMap<QString, WindowHandle> titles;
    bool fileExists = true;

    QStringList mutexNames;
    int held = 0;
    QStringList sent;   // "h:msg:w:l"
    struct Start { QString program; QStringList args; QString dir; };
    QList<Start> starts;

    QString Setting(const QString& key, const QString& def) override {
        return settings.value(key, def);
    }
    QString ModuleDir() override { return "/opt/client"; }
    NamedMutex::Result CreateMutex(const QString& name) override {
        mutexNames << name;
        if (mutexResult != NamedMutex::Result::Failed)
            ++held;
        return mutexResult;
    }
    void ReleaseMutex() override { held = 0; }
    bool IsWindow(WindowHandle h) override { return alive.contains(h); }
    WindowHandle FindWindow(const QString& title) override { return titles.value(title, 0); }
    void SendMessage(WindowHandle h, uint m, quint64 w, quint64 l) override {
        EXPECT_EQ(held, 1);   // re-announced while this run still has the mutex open
        sent << QStringLiteral("%1:%2:%3:%4").arg(h, 0, 16).arg(m).arg(w).arg(l, 0, 16);
    }
    bool FileExists(const QString&) override { return fileExists; }
    void Start(const QString& p, const QStringList& a, const QString& d) override {
        EXPECT_EQ(held, 0) << "mutex still held when the program starts";
        starts.append({p, a, d});
    }
};

class WatchdogTest : public ::testing::Test {
protected:
    FakeHost host;
    FakeOps ops;
    void SetEntries(std::initializer_list<_SECHANDLE> entries) {
        host.table = SecHandleTable(entries);
        for (const _SECHANDLE& e : entries)
            if (e.hWnd)
                ops.alive.insert(e.hWnd);
    }
    void Run() { CheckTradingPrograms(host, ops); }
};

TEST_F(WatchdogTest, EmptyListWaitsAMinute) {
    Run();
    EXPECT_TRUE(host.states.isEmpty());
    EXPECT_EQ(host.timers, QList<int>{60000});
    EXPECT_TRUE(ops.mutexNames.isEmpty());
}

TEST_F(WatchdogTest, StartsOnlyTheFirstUnregisteredInstance) {
    SetEntries({{0, 1, 0}, {2, 0, 0}});
    Run();
    EXPECT_EQ(host.states, QStringList{"0.1:YES"});
    EXPECT_EQ(host.timers, QList<int>{30000});
    EXPECT_EQ(ops.mutexNames, QStringList{"Q7TFORTALVEX-0-1"});
    ASSERT_EQ(ops.starts.size(), 1);
    EXPECT_EQ(ops.starts[0].program, "/opt/client/KRT.exe");
    EXPECT_EQ(ops.starts[0].args, QStringList({"abc", "4711", "0", "1"}));
    EXPECT_EQ(ops.starts[0].dir, "/opt/client");
    EXPECT_EQ(ops.held, 0);

    // Never registered: the same instance again on the next run, instance 1 never reached.
    Run();
    EXPECT_EQ(host.states, QStringList({"0.1:YES", "0.1:YES"}));
    EXPECT_EQ(ops.starts.size(), 2);
    EXPECT_EQ(ops.starts[1].args.mid(2), QStringList({"0", "1"}));
}

TEST_F(WatchdogTest, AliveInstancesReportYesFromCurSecRound) {
    SetEntries({{0, 1, 0x10}, {2, 0, 0x20}, {3, 0, 0x30}});
    host.curSec = 1;
    Run();
    EXPECT_EQ(host.states, QStringList({"2.0:YES", "3.0:YES", "0.1:YES"}));
    EXPECT_EQ(host.timers, QList<int>{60000});
    EXPECT_TRUE(ops.mutexNames.isEmpty());
}

TEST_F(WatchdogTest, DeadHandleIsStartedAfterLiveOnesBefore) {
    SetEntries({{0, 1, 0x10}, {2, 0, 0x20}, {3, 0, 0}});
    ops.alive.remove(0x20);   // registered once, program gone since
    Run();
    EXPECT_EQ(host.states, QStringList({"0.1:YES", "2.0:YES"}));
    ASSERT_EQ(ops.starts.size(), 1);
    EXPECT_EQ(ops.starts[0].args.mid(2), QStringList({"2", "0"}));
}

TEST_F(WatchdogTest, StartIndexOutsideTheListWrapsAround) {
    SetEntries({{0, 1, 0x10}, {2, 0, 0}});
    const int starts[] = {3, -1, 2147483647, -2147483647 - 1};
    for (int cur : starts) {
        SCOPED_TRACE(cur);
        host.states.clear();
        ops.starts.clear();
        host.curSec = cur;
        Run();
        ASSERT_EQ(ops.starts.size(), 1);
        EXPECT_EQ(ops.starts[0].args.mid(2), QStringList({"2", "0"}));
    }
}

TEST_F(WatchdogTest, ExistingMutexReannouncesThenStartsAgain) {
    SetEntries({{4, 2, 0}});
    ops.settings = {{"MTX", "MX"}, {"WINNAME", "TR"}, {"EXEDIR", "q7t"}, {"EXEFILE", "run"}};
    ops.mutexResult = NamedMutex::Result::AlreadyExists;
    ops.titles.insert("TR(4.2)", 0x77);
    Run();
    EXPECT_EQ(ops.mutexNames, QStringList{"MX-4-2"});
    EXPECT_EQ(ops.sent, QStringList{QStringLiteral("77:%1:4:abc").arg(Msg::WM_TRADER_REGISTER)});
    EXPECT_EQ(host.states, QStringList({"4.2:ING", "4.2:YES"}));
    ASSERT_EQ(ops.starts.size(), 1);
    EXPECT_EQ(ops.starts[0].program, "/opt/client/q7t/run");
    EXPECT_EQ(ops.starts[0].dir, "/opt/client/q7t");
    EXPECT_EQ(host.timers, QList<int>{30000});
}

TEST_F(WatchdogTest, ExistingMutexWithoutWindowSendsNothing) {
    SetEntries({{4, 2, 0}});
    ops.mutexResult = NamedMutex::Result::AlreadyExists;
    Run();
    EXPECT_TRUE(ops.sent.isEmpty());
    EXPECT_EQ(host.states, QStringList({"4.2:ING", "4.2:YES"}));
}

TEST_F(WatchdogTest, MutexFailureRetriesSoonWithoutState) {
    SetEntries({{0, 1, 0}});
    ops.mutexResult = NamedMutex::Result::Failed;
    Run();
    EXPECT_TRUE(host.states.isEmpty());
    EXPECT_TRUE(ops.starts.isEmpty());
    EXPECT_EQ(host.timers, QList<int>{30000});
}

TEST_F(WatchdogTest, MissingProgramReportsNoAndWaitsTenMinutes) {
    SetEntries({{0, 1, 0x10}, {1, 0, 0}});
    ops.fileExists = false;
    ops.mutexResult = NamedMutex::Result::AlreadyExists;
    Run();
    EXPECT_EQ(host.states, QStringList({"0.1:YES", "1.0:ING", "1.0:NO"}));
    EXPECT_TRUE(ops.starts.isEmpty());
    EXPECT_EQ(ops.held, 0);
    EXPECT_EQ(host.timers, QList<int>{600000});
}

}  // namespace
