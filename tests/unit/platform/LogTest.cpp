// The log file's bound and rotation, and what the handler writes where.
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray NumberedLine(int i) { return "line " + QByteArray::number(i).rightJustified(6, '0') + " xxxxxxxxxxxxxxxxxxxx\n"; }

// Lines of the files from the oldest to the newest, each file checked against the bound.
QList<QByteArray> AllLines(const QString& path, qint64 maxBytes, int files) {
    QList<QByteArray> lines;
    for (int k = files - 1; k >= 0; --k) {
        const QString name = k == 0 ? path : path + QLatin1Char('.') + QString::number(k);
        const QByteArray text = Read(name);
        EXPECT_LE(text.size(), maxBytes) << name.toStdString();
        if (!text.isEmpty()) {
            EXPECT_TRUE(text.endsWith('\n')) << "a cut line in " << name.toStdString();
        }
        for (const QByteArray& l : text.split('\n')) {
            if (!l.isEmpty()) lines.append(l + '\n');
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path + QLatin1Char('.') + QString::number(files))) << "one file too many";
    return lines;
}

// The newest lines are kept, in order and whole, without a gap; the files stay in their bound.
TEST(RotatingFileTest, KeepsTheNewestWholeLinesWithinTheBound) {
    struct Case { qint64 maxBytes; int files; int lines; };
    for (const Case c : {Case{1000, 3, 500}, Case{1000, 1, 100}, Case{64, 2, 10}}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub/otide.log"));   // folder made on first line
        {
            Log::RotatingFile file(path, c.maxBytes, c.files);
            for (int i = 0; i < c.lines; ++i) file.Append(NumberedLine(i));
        }
        const QList<QByteArray> lines = AllLines(path, c.maxBytes, c.files);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), NumberedLine(c.lines - 1));
        const int first = c.lines - int(lines.size());
        for (int k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], NumberedLine(first + k)) << c.maxBytes;
        // Nothing more was thrown away than one file's worth.
        EXPECT_GT(qint64(lines.size()) * NumberedLine(0).size(), (c.files - 1) * c.maxBytes - NumberedLine(0).size());
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }
}

// A file an earlier run left full is rotated at the first line; a line longer than the bound
// is cut to it.
TEST(RotatingFileTest, FullFileFromEarlierRunAndOverlongLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("otide.log"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(998, 'o') + '\n');
    }
    Log::RotatingFile file(path, 1000, 3);
    file.Append("new\n");
    EXPECT_EQ(Read(path), "new\n");
    EXPECT_EQ(Read(path + QStringLiteral(".1")).size(), 999);
    file.Append(QByteArray(5000, 'x') + '\n');
    EXPECT_EQ(Read(path).size(), 1000);
    EXPECT_TRUE(Read(path).endsWith("x\n"));
    EXPECT_EQ(Read(path + QStringLiteral(".1")), "new\n");
    EXPECT_EQ(Read(path + QStringLiteral(".2")).size(), 999);
}

// Two writers on the same files (a second start beside the first): one rotation each time, no
// line lost within the bound, none over it.
TEST(RotatingFileTest, TwoWritersShareTheFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("otide.log"));
    Log::RotatingFile a(path, 2000, 3), b(path, 2000, 3);
    const int n = 300;
    for (int i = 0; i < n; ++i) (i % 2 ? b : a).Append(NumberedLine(i));
    const QList<QByteArray> lines = AllLines(path, 2000, 3);
    ASSERT_FALSE(lines.isEmpty());
    const int first = n - int(lines.size());
    for (int k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], NumberedLine(first + k));
    EXPECT_GT(lines.size() * NumberedLine(0).size(), 2 * 2000 - NumberedLine(0).size());
}

TEST(RotatingFileTest, FolderThatCannotBeMadeIsSilent) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Log::RotatingFile file(dir.filePath(QStringLiteral("file/otide.log")), 1000, 3);
    file.Append("lost\n");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("file/otide.log"))));
}

// Standard error gets warnings with their text as it is; the file gets every line with its
// level and area; info lines are the file's alone. The same for an area of core/ and for a line
// from another thread (the subscriber's).
TEST(LogHandlerTest, StandardErrorAsItIsFileWithLevelAndArea) {
    QTemporaryDir dir;
    Log::Install(dir.path());
    EXPECT_EQ(Log::FilePath(), dir.filePath(QStringLiteral("otide.log")));
    const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* err = std::fopen(QFile::encodeName(errPath).constData(), "w");
    ASSERT_TRUE(err);
    ::dup2(::fileno(err), 2);
    qCWarning(lcLauncher) << "could not start" << 5;
    qCInfo(lcBus, "peer %s gone", "h1f");
    qWarning("plain %d", 7);
    qCWarning(lcSettings, "settings: %s", "odd");
    std::thread([] { qCWarning(lcSubscriber, "subscriber: %s", "from its thread"); }).join();
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(err);
    qInstallMessageHandler(nullptr);

    EXPECT_EQ(Read(errPath), "could not start 5\nplain 7\nsettings: odd\nsubscriber: from its thread\n");
    const QList<QByteArray> lines = Read(Log::FilePath()).split('\n');
    ASSERT_GE(lines.size(), 5);
    const QByteArray pid = "[" + QByteArray::number(qint64(::getpid())) + "] ";
    EXPECT_TRUE(lines[0].endsWith(pid + "W otide.launcher: could not start 5")) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith(pid + "I otide.bus: peer h1f gone")) << lines[1].constData();
    EXPECT_TRUE(lines[2].endsWith(pid + "W default: plain 7")) << lines[2].constData();
    EXPECT_TRUE(lines[3].endsWith(pid + "W otide.settings: settings: odd")) << lines[3].constData();
    EXPECT_TRUE(lines[4].endsWith(pid + "W otide.subscriber: subscriber: from its thread")) << lines[4].constData();
}

}  // namespace
