// No outside text reaches a shell: program starts, elevated starts, the updater fallback and
// the autostart entry hand every character over as it is. The programs started here are
// scripts that write the arguments they got, NUL-separated, to a log.
#include "core/Packet.h"
#include "external/LocalProgram.h"
#include "platform/Dialogs.h"
#include "platform/ProcessUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

#include "support/Wait.h"

namespace {

using testsupport::WaitFor;

class NoBoxes : public IDialogs {
public:
    QStringList shown;
    void Message(const QString&, const QString& text, bool) override { shown << text; }
    bool AskYesNo(const QString&, const QString&) override { return false; }
};

// Texts a shell would act on. None of them may do anything but arrive.
const char* const kHostile[] = {
    "a;touch PWNED", "b|touch PWNED", "$(touch PWNED)", "`touch PWNED`", "c&touch PWNED",
    ">PWNED", "<PWNED", "'single'", "d\\e", "$HOME", "*", "~", "f\tg",
};

class NoShell : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder;   // blanks and shell characters in the folder name too
    NoBoxes boxes;
    QByteArray oldPath = qgetenv("PATH");
    QString updater = QStringLiteral("PVU-h12-%1.exe").arg(getpid());
    QStringList expected;                      // the arguments params must become
    QString params = Parameters(&expected);    // every hostile piece, quoted

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath("my progs; $(touch PWNED) & `x`");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
        // pkexec stand-in: logs what it got, then runs it.
        Script(dir.filePath("bin/pkexec"), "printf '%s\\0' \"$@\" > \"$H12_LOG.pkexec\"\nexec \"$@\"\n");
        qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + oldPath);
        qputenv("H12_LOG", QFile::encodeName(dir.filePath("log")));
        Dialogs::SetForTests(&boxes);
        ASSERT_TRUE(QDir::setCurrent(dir.path()));   // where a shell's redirections would land
    }
    void TearDown() override {
        // An elevated start's process object goes once its program has ended; wait for that so
        // nothing of one test is left for the next (or for the leak check at exit).
        WaitFor([] { return !HasChildren(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Dialogs::SetForTests(nullptr);
        qputenv("PATH", oldPath);
        QFile::remove(GetModuleDir() + "/" + updater);
        EXPECT_FALSE(Pwned()) << "a shell ran";
    }
    static bool HasChildren() {
        const QString me = QString::number(getpid());
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f("/proc/" + pid + "/stat");
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...: the name may hold blanks, so read after its ')'.
            const QByteArray stat = f.readAll();
            const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1] == me.toLatin1())
                return true;
        }
        return false;
    }
    static void Script(const QString& path, const QString& body) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("#!/bin/sh\n" + body).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    // A program that logs its own path and its arguments.
    QString Program(const QString& in, const QString& name) {
        const QString path = in + "/" + name;
        Script(path, "printf '%s\\0' \"$0\" \"$@\" > \"$H12_LOG\"\n");
        return path;
    }
    // What a page's program start names: the program in folder and its parameter text.
    void AddStart(CPacket& packet, const QString& exe, const QString& params) const {
        packet.AddValue("PATH", folder);
        packet.AddValue("EXEFILE", exe);
        packet.AddValue("PARAM", params);
    }
    static QString Show(const QStringList& l) { return l.join(QStringLiteral(" | ")); }
    static QStringList Read(const QString& path) {
        if (!WaitFor([&] { return QFile::exists(path); }))
            return {"<nothing ran>"};
        QFile f(path);
        QByteArray data;
        WaitFor([&] {   // the writer may still be writing
            f.open(QIODevice::ReadOnly);
            data = f.readAll();
            f.close();
            return data.endsWith('\0');
        }, 3000);
        QStringList out;
        for (const QByteArray& part : data.split('\0'))
            out << QString::fromUtf8(part);
        out.removeLast();
        return out;
    }
    QStringList Ran() const { return Read(dir.filePath("log")); }
    QStringList Elevated() const { return Read(dir.filePath("log.pkexec")); }
    bool Pwned() const {
        for (const QString& d : {dir.path(), folder, GetModuleDir()})
            if (QFile::exists(d + "/PWNED"))
                return true;
        return false;
    }
    // The parameter text of all hostile pieces, each quoted as one argument, and the
    // arguments it must become.
    static QString Parameters(QStringList* expected) {
        QString text;
        for (const char* h : kHostile) {
            text += QStringLiteral("\"%1\" ").arg(QString::fromUtf8(h));
            *expected << QString::fromUtf8(h);
        }
        text += QStringLiteral("plain");
        *expected << QStringLiteral("plain");
        return text;
    }
};

TEST_F(NoShell, PlainStartPassesParametersAsArguments) {
    const QString program = Program(folder, "prog");
    ASSERT_TRUE(StartDetached(program, params, dir.path()));
    EXPECT_EQ(Show(Ran()), Show(QStringList{program} + expected));
}

TEST_F(NoShell, PageStartedProgramGetsLiteralArguments) {
    const QString program = Program(folder, "prog; touch PWNED");
    CPacket packet(9000);
    packet.AddInt("CMD", 6);
    AddStart(packet, "prog; touch PWNED", params);
    EXPECT_EQ(RunLocalProgram(packet), 1);
    EXPECT_EQ(Show(Ran()), Show(QStringList{program} + expected));
}

TEST_F(NoShell, ElevatedStartGivesPkexecTheProgramAndLiteralArguments) {
    const QString program = Program(folder, "prog");
    CPacket packet(9000);
    AddStart(packet, "prog", params);
    packet.AddInt("RUNASADMIN", 1);
    EXPECT_EQ(RunLocalProgram(packet), 1);
    EXPECT_EQ(Show(Elevated()), Show(QStringList{program} + expected));
    EXPECT_EQ(Show(Ran()), Show(QStringList{program} + expected));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join('|').toStdString();
}

TEST_F(NoShell, UpdaterGetsItsParametersLiterallyAndOnlyFromTheClientFolder) {
    const QString program = Program(GetModuleDir(), updater);
    CPacket packet(9000);
    packet.AddValue("PATH", folder);
    packet.AddValue("EXEFILE", "missing");
    packet.AddValue("UPDFILE", updater);
    packet.AddValue("UPDPARAM", params);
    EXPECT_EQ(RunLocalProgram(packet), 1);
    EXPECT_EQ(Show(Elevated()), Show(QStringList{program} + expected));

    // A name that leaves the folder is not an updater, even when the file is there.
    Program(folder, "evil");
    const QString relative = QDir(GetModuleDir()).relativeFilePath(folder + "/evil");
    for (const QString& name : {relative, folder + "/evil", QStringLiteral("../evil"), QStringLiteral("..")}) {
        QFile::remove(dir.filePath("log.pkexec"));
        packet.SetValue("UPDFILE", name);
        boxes.shown.clear();
        EXPECT_EQ(RunLocalProgram(packet), 0) << name.toStdString();
        EXPECT_EQ(boxes.shown.size(), 1) << name.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("log.pkexec"))) << name.toStdString();
    }
}

TEST_F(NoShell, AutostartEntryStartsExactlyTheNamedProgram) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty())
        GTEST_SKIP() << "gio not installed";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    // Every character the entry's quoting must carry: the desktop's own launcher reads it back.
    // ("%" is doubled in the entry as it must be, but GLib looks for the program before it
    // undoes that, so a folder with "%" is left out here.)
    const QString odd = dir.filePath("Talvex \"x\" 'y' $HOME `id` \\ \\n ;|&><*?#()~");
    ASSERT_TRUE(QDir().mkpath(odd));
    const QString program = Program(odd, "Talvex.exe");
    ASSERT_TRUE(SetAutoRun(true, "TALVEX", program));
    const QString entry = AutostartDir() + "/TALVEX.desktop";
    ASSERT_TRUE(QFile::exists(entry));
    QProcess launch;
    launch.start(gio, {"launch", entry});
    ASSERT_TRUE(launch.waitForFinished(30000));
    EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    EXPECT_EQ(Show(Ran()), Show(QStringList{program}));

    // The name becomes a file name in the autostart folder and nothing else.
    for (const char* name : {"../escape", "a/b", "..", "."})
        EXPECT_FALSE(SetAutoRun(true, QString::fromLatin1(name), program)) << name;
    EXPECT_FALSE(QFile::exists(dir.filePath("config/escape.desktop")));
    EXPECT_TRUE(SetAutoRun(false, "TALVEX", program));
    EXPECT_FALSE(QFile::exists(entry));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
