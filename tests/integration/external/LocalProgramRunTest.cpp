// Starting local programs for real: plain, through a stand-in pkexec, and the updater fallback.

#include "support/Wait.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "external/LocalProgram.h"
#include "platform/Dialogs.h"
#include "platform/ProcessUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::WaitFor;

namespace {

class RecordingDialogs : public IDialogs {
public:
    QStringList warnings;
    void Message(const QString&, const QString& text, bool warning) override {
        if (warning)
            warnings << text;
    }
    bool AskYesNo(const QString&, const QString&) override { return false; }
};

const QString kUpdaterMissing = QStringLiteral("PVU.exe 파일을 찾을수 없습니다.\nPelvor을 재설치 해 주세요.!");

class RunLocalProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString programDir;   // has a blank in its name
    QString updaterName = QStringLiteral("PVU-h7-%1.exe").arg(getpid());
    RecordingDialogs dialogs;
    QByteArray oldPath = qgetenv("PATH");

    void SetUp() override {
        programDir = dir.filePath("my programs");
        ASSERT_TRUE(QDir().mkpath(programDir));
        const QString binDir = dir.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(binDir));
        // pkexec stand-in: logs its arguments, then declines (at once, or once the test says
        // so, as a person at the password prompt would) or runs the program; it marks its end.
        // While it runs it holds a file of its own, so the test can wait for it before its
        // folder goes.
        const QString end = dir.filePath("pkexec.end");
        const QString running = dir.filePath("pkexec.running.$$");
        WriteScript(binDir + "/pkexec",
                    ": > \"" + running + "\"; trap 'rm -f \"" + running + "\"' EXIT\n"
                    "printf '%s\\n' \"$@\" > \"" + dir.filePath("pkexec.log") + "\"\n"
                    "case \"$H7_PKEXEC\" in\n"
                    "decline) : > \"" + end + "\"; exit 126 ;;\n"
                    "decline-later) i=0; while [ ! -e \"" + dir.filePath("pkexec.go") + "\" ] && [ $i -lt 600 ]; do\n"
                    "  sleep 0.05; i=$((i+1)); done; : > \"" + end + "\"; exit 126 ;;\n"
                    "esac\n"
                    "\"$@\"\n: > \"" + end + "\"\nexit 0\n");
        qputenv("PATH", QFile::encodeName(binDir) + ":" + oldPath);
        qunsetenv("H7_PKEXEC");
        Dialogs::SetForTests(&dialogs);
    }

    void TearDown() override {
        // A stand-in still running (the program it started is done, its end marker not yet
        // written; or one waiting for its answer) would write into the folder as it goes.
        QFile go(dir.filePath("pkexec.go"));
        go.open(QIODevice::WriteOnly);
        go.close();
        EXPECT_TRUE(WaitFor([&] {
            return QDir(dir.path()).entryList({QStringLiteral("pkexec.running.*")}, QDir::Files).isEmpty();
        }));
        Dialogs::SetForTests(nullptr);
        qputenv("PATH", oldPath);
        QFile::remove(GetModuleDir() + "/" + updaterName);
    }

    static void WriteScript(const QString& path, const QString& body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("#!/bin/sh\n" + body).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }

    // A program that writes its arguments, one a line, to <name>.ran.
    QString MakeProgram(const QString& folder, const QString& name) {
        const QString path = folder + "/" + name;
        WriteScript(path, "printf '%s\\n' \"$@\" > \"" + dir.filePath(name + ".ran") + "\"\n");
        return path;
    }
    void MakeUpdater() { MakeProgram(GetModuleDir(), updaterName); }

    QStringList Ran(const QString& name, int limitMs = 15000) {
        QFile f(dir.filePath(name + ".ran"));
        if (!WaitFor([&] { return f.exists() && f.size() > 0; }, limitMs))
            return {"<not run>"};
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList PkexecLog() {
        QFile f(dir.filePath("pkexec.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    int Run(const QString& text) {
        CPacket packet(QStringLiteral("<PKT><GBN>9000</GBN>") + text + "</PKT>");
        return RunLocalProgram(packet);
    }
};

TEST_F(RunLocalProgramTest, ChecksumDecidesBetweenProgramAndUpdater) {
    const QString program = MakeProgram(programDir, "tool one");
    MakeUpdater();
    uint32_t crc = 0;
    ASSERT_EQ(ComputeFileCrc32(program, crc), 0);
    const int good = static_cast<int32_t>(crc);

    const struct { int crc; bool program; } cases[] = {{0, true}, {good, true}, {good ^ 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crc);
        QFile::remove(dir.filePath("tool one.ran"));
        QFile::remove(dir.filePath(updaterName + ".ran"));
        QFile::remove(dir.filePath("pkexec.log"));
        EXPECT_EQ(Run(QStringLiteral("<PATH>%1</PATH><EXEFILE>tool one</EXEFILE>"
                                     "<PARAM>-a \"two words\"</PARAM><CRC>%2</CRC><UPDFILE>%3</UPDFILE>")
                          .arg(programDir)
                          .arg(c.crc)
                          .arg(updaterName)),
                  1);
        if (c.program) {
            EXPECT_EQ(Ran("tool one"), QStringList({"-a", "two words"}));
            EXPECT_TRUE(PkexecLog().isEmpty());
        } else {
            // The updater goes elevated with the update page.
            EXPECT_EQ(Ran(updaterName), QStringList{Settings::kDefaultUpdatePage});
            EXPECT_EQ(PkexecLog(), QStringList({GetModuleDir() + "/" + updaterName,
                                                Settings::kDefaultUpdatePage}));
            EXPECT_FALSE(QFile::exists(dir.filePath("tool one.ran")));
        }
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty());
}

TEST_F(RunLocalProgramTest, FifoInPlaceOfTheProgramCountsAsMissing) {
    MakeUpdater();
    ASSERT_EQ(::mkfifo(QFile::encodeName(programDir + "/tool").constData(), 0600), 0);
    EXPECT_EQ(Run(QStringLiteral("<PATH>%1</PATH><EXEFILE>tool</EXEFILE><CRC>12345</CRC><UPDFILE>%2</UPDFILE>")
                      .arg(programDir, updaterName)),
              1);
    EXPECT_EQ(Ran(updaterName), QStringList{Settings::kDefaultUpdatePage});
    EXPECT_TRUE(dialogs.warnings.isEmpty());
}

TEST_F(RunLocalProgramTest, UpdaterPathTakesItsOwnParameters) {
    MakeUpdater();
    // No file name: the target is the client's folder itself, no file.
    EXPECT_EQ(Run(QStringLiteral("<EXEFILE></EXEFILE><UPDFILE>%1</UPDFILE><UPDPARAM>--page x</UPDPARAM>")
                      .arg(updaterName)),
              1);
    EXPECT_EQ(Ran(updaterName), QStringList({"--page", "x"}));

    // Lower-case "sys" is a folder of that name, not the system folder.
    QFile::remove(dir.filePath(updaterName + ".ran"));
    EXPECT_EQ(Run(QStringLiteral("<PATH>sys</PATH><EXEFILE>true</EXEFILE><UPDFILE>%1</UPDFILE>")
                      .arg(updaterName)),
              1);
    EXPECT_EQ(Ran(updaterName), QStringList{Settings::kDefaultUpdatePage});
}

TEST_F(RunLocalProgramTest, MissingProgramAndUpdaterShowOnlyTheUpdaterMessage) {
    EXPECT_EQ(Run(QStringLiteral("<PATH>%1</PATH><EXEFILE>absent</EXEFILE><UPDFILE>%2</UPDFILE>")
                      .arg(programDir, updaterName)),
              0);
    EXPECT_EQ(dialogs.warnings, QStringList{kUpdaterMissing});
    EXPECT_TRUE(PkexecLog().isEmpty());
}

TEST_F(RunLocalProgramTest, UpdaterNameMayNotLeaveTheClientFolder) {
    const QString outside = MakeProgram(programDir, "evil");
    const QString climb = QDir(GetModuleDir()).relativeFilePath(outside);
    EXPECT_EQ(Run(QStringLiteral("<EXEFILE>absent</EXEFILE><UPDFILE>%1</UPDFILE>").arg(climb)), 0);
    EXPECT_EQ(dialogs.warnings, QStringList{kUpdaterMissing});
    EXPECT_EQ(Ran("evil", 1000), QStringList{"<not run>"});
}

TEST_F(RunLocalProgramTest, ElevatedStartAcceptedRunsTheProgram) {
    const QString program = MakeProgram(programDir, "admin tool");
    EXPECT_EQ(Run(QStringLiteral("<RUNASADMIN>1</RUNASADMIN><PATH>%1</PATH><EXEFILE>admin tool</EXEFILE>"
                                 "<PARAM>x \"y z\"</PARAM>")
                      .arg(programDir)),
              1);
    EXPECT_EQ(Ran("admin tool"), QStringList({"x", "y z"}));
    EXPECT_EQ(PkexecLog(), QStringList({program, "x", "y z"}));

    // The system folder holds the system's programs.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(dir.filePath("pkexec.end")); }));
    QFile::remove(dir.filePath("pkexec.end"));
    EXPECT_EQ(Run("<RUNASADMIN>1</RUNASADMIN><PATH>SYS</PATH><EXEFILE>true</EXEFILE><PARAM>p</PARAM>"), 1);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(dir.filePath("pkexec.end")); }));
    EXPECT_EQ(PkexecLog(), QStringList({"/usr/bin/true", "p"}));

    // A success shows nothing: a refusal started after both ended is the only box.
    qputenv("H7_PKEXEC", "decline");
    EXPECT_EQ(Run(QStringLiteral("<RUNASADMIN>1</RUNASADMIN><PATH>SYS</PATH><EXEFILE>true</EXEFILE>")), 1);
    EXPECT_TRUE(WaitFor([&] { return !dialogs.warnings.isEmpty(); }));
    EXPECT_EQ(dialogs.warnings, QStringList{QStringLiteral("프로그램 실행 에러 !!.\r\n0x7e")});
}

TEST_F(RunLocalProgramTest, ElevationDeclinedLaterShowsTheExitCodeAfterTheCallReturned) {
    MakeProgram(programDir, "admin tool");
    qputenv("H7_PKEXEC", "decline-later");
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(Run(QStringLiteral("<RUNASADMIN>1</RUNASADMIN><PATH>%1</PATH><EXEFILE>admin tool</EXEFILE>")
                      .arg(programDir)),
              1);
    const qint64 ms = took.elapsed();
    RecordProperty("host_call_ms", int(ms));
    // Returned while pkexec still waits for its answer: nothing reported yet.
    EXPECT_FALSE(QFile::exists(dir.filePath("pkexec.end")));
    EXPECT_TRUE(dialogs.warnings.isEmpty());

    QFile go(dir.filePath("pkexec.go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    EXPECT_TRUE(WaitFor([&] { return !dialogs.warnings.isEmpty(); }));
    EXPECT_EQ(dialogs.warnings, QStringList{QStringLiteral("프로그램 실행 에러 !!.\r\n0x7e")});
    EXPECT_EQ(Ran("admin tool", 1000), QStringList{"<not run>"});
}

TEST_F(RunLocalProgramTest, UnreadableProgramStartsUnchecked) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QString program = MakeProgram(programDir, "locked");
    QFile::setPermissions(program, QFileDevice::ExeOwner);
    // The script cannot run unread, so only the choice is checked: the updater (absent here)
    // is not taken, so no message.
    EXPECT_EQ(Run(QStringLiteral("<PATH>%1</PATH><EXEFILE>locked</EXEFILE><CRC>12345</CRC><UPDFILE>%2</UPDFILE>")
                      .arg(programDir, updaterName)),
              1);
    EXPECT_TRUE(dialogs.warnings.isEmpty());
    EXPECT_TRUE(PkexecLog().isEmpty());
}

}  // namespace
