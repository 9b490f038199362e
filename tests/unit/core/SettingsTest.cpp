#include "core/Settings.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void Write(const QByteArray& content) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        Settings::SetPath(path());
    }
    QString path() const { return m_dir.filePath(QStringLiteral("vexta.ini")); }
    QTemporaryDir m_dir;
};

struct TextCase {
    const char* file;
    const char* key;
    const char* expected;
};

const char* const kDefault = "DEF";

TEST_F(SettingsFile, TextRules) {
    const TextCase cases[] = {
        {"[VEXTA]\nTIT=Hello\n", "TIT", "Hello"},
        {"[vexta]\ntit=Hello\n", "TIT", "Hello"},                       // names ignore case
        {"[VEXTA]\r\n  TIT  =   a b  \r\n", "TIT", "a b"},              // blanks trimmed, CRLF
        {"\xEF\xBB\xBF[VEXTA]\nTIT=bom\n", "TIT", "bom"},               // BOM
        {"[VEXTA]\nTIT=\"  q  \"\n", "TIT", "  q  "},                   // one pair of quotes
        {"[VEXTA]\nTIT='s'\n", "TIT", "s"},
        {"[VEXTA]\nTIT=\"\"x\"\"\n", "TIT", "\"x\""},                   // only one pair
        {"[VEXTA]\nTIT=\"mixed'\n", "TIT", "\"mixed'"},
        {"[VEXTA]\nTIT=\"\n", "TIT", "\""},
        {"[VEXTA]\nTIT=first\nTIT=second\n", "TIT", "first"},           // first match wins
        {"[VEXTA]\nTIT=\n", "TIT", ""},                                 // present but empty
        {"[OTHER]\nTIT=no\n[VEXTA]\nX=1\n", "TIT", kDefault},           // other section only
        {"TIT=before any section\n[VEXTA]\n", "TIT", kDefault},
        {"[VEXTA]\n;TIT=comment\n", "TIT", kDefault},
        {"[VEXTA]\nTITLE=long\n", "TIT", kDefault},
        {"[VEXTA]\nURL=http://h/a=b\n", "URL", "http://h/a=b"},         // split at the first "="
        {"[VEXTA]\nTIT=오티드\n", "TIT", "오티드"},
        {"[VEXTA]\nTIT=\xBB\xEF\xBC\xBA\n", "TIT", "삼성"},               // not UTF-8: code page 949
        {"", "TIT", kDefault},
    };
    for (const TextCase& c : cases) {
        Write(c.file);
        EXPECT_EQ(Settings::ReadText(QString::fromUtf8(c.key), QString::fromUtf8(kDefault)),
                  QString::fromUtf8(c.expected))
            << c.file;
    }
}

TEST_F(SettingsFile, IntegerRules) {
    struct IntCase {
        const char* value;  // nullptr: key absent
        quint32 expected;
    };
    const IntCase cases[] = {
        {nullptr, 420},  {"580", 580},  {"12px", 12},        {"abc", 0},
        {"-5", static_cast<quint32>(-5)}, {"\"7\"", 7},     {"", 420},
    };
    for (const IntCase& c : cases) {
        Write(c.value ? QByteArray("[VEXTA]\nWW=") + c.value + "\n" : QByteArray("[VEXTA]\n"));
        EXPECT_EQ(Settings::ReadInt(QStringLiteral("WW"), 420), c.expected)
            << (c.value ? c.value : "(absent)");
    }
}

TEST_F(SettingsFile, ValueIsCutToCapacityLessOne) {
    Write("[VEXTA]\nMQID=abcdefgh\n");
    EXPECT_EQ(Settings::ReadText(QStringLiteral("MQID"), QString(), 4), QStringLiteral("abc"));
    EXPECT_EQ(Settings::ReadText(QStringLiteral("NONE"), QStringLiteral("xyz12"), 4), QStringLiteral("xyz"));
    EXPECT_EQ(Settings::ReadText(QStringLiteral("MQID"), QString(), 1), QString());
}

TEST_F(SettingsFile, ReadAtEveryCall) {
    Write("[VEXTA]\nGPU=0\n");
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 0u);
    Write("[VEXTA]\nGPU=2\n");
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 2u);
    QFile::remove(path());
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 1u);
}

// A file left alone for a while is not read again while it stays so; any write to it is still
// seen at the next read, even one that keeps its size and sets its modification time back.
TEST_F(SettingsFile, SettledFileStillFollowsEveryWrite) {
    Write("[VEXTA]\nGPU=3\n");
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &first), 0);
    // Past the time within which a file's times may not yet show its last write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 3u);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec - first.st_ctim.tv_sec > 4) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        usleep(200 * 1000);
    }
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 3u);
    // Keys of the kept text, each as the text says whatever was asked before it.
    EXPECT_EQ(Settings::ReadInt(QStringLiteral(" gpu "), 1), 3u);
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPUX"), 5), 5u);
    EXPECT_EQ(Settings::ReadIntFrom(path(), QStringLiteral("OTHER"), QStringLiteral("GPU"), 6), 6u);
    {
        // Same size, same modification time: only the change time tells.
        const int fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "7", 1, 12), 1);
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 7u);
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("gpu"), 1), 7u);
    QFile::remove(path());
    EXPECT_EQ(Settings::ReadInt(QStringLiteral("GPU"), 1), 1u);
}

TEST_F(SettingsFile, OtherFileAndSection) {
    Write("[TOOL]\nNAME=t\n");
    EXPECT_EQ(Settings::ReadTextFrom(path(), QStringLiteral("tool"), QStringLiteral("name"), QString(), 64),
              QStringLiteral("t"));
    EXPECT_EQ(Settings::ReadIntFrom(m_dir.filePath(QStringLiteral("missing.ini")), QStringLiteral("TOOL"),
                                    QStringLiteral("N"), 9),
              9u);
}

TEST_F(SettingsFile, WebBaseUrlDropsTrailingSlashes) {
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"", Settings::kDefaultWebBase},
        {"[VEXTA]\nWEBBASE=http://127.0.0.1:9/x//\n", "http://127.0.0.1:9/x"},
        {"[VEXTA]\nWEBBASE=http://127.0.0.1:9\n", "http://127.0.0.1:9"},
        {"[VEXTA]\nWEBBASE=/\n", Settings::kDefaultWebBase},
    };
    for (const auto& c : cases) {
        Write(c.file);
        EXPECT_EQ(Settings::WebBaseUrl(), QString::fromLatin1(c.expected)) << c.file;
    }
}

}  // namespace

// A FIFO or a device in place of the file reads as a missing file, at once: opening a FIFO
// without a writer would block for ever, /dev/zero would never end.
TEST(SettingsSpecialFiles, FifoAndDeviceCountAsMissing) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("vexta.ini"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), dir.path()}) {
        auto read = std::async(std::launch::async, [path] {
            return Settings::ReadTextFrom(path, QStringLiteral("VEXTA"), QStringLiteral("TIT"), QStringLiteral("def"), 512) +
                   QString::number(Settings::ReadIntFrom(path, QStringLiteral("VEXTA"), QStringLiteral("WW"), 420));
        });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release the blocked reader so that the test can end, then fail.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the read of " << path.toStdString() << " did not return";
            read.wait();
            continue;
        }
        EXPECT_EQ(read.get(), QStringLiteral("def420")) << path.toStdString();
        EXPECT_FALSE(Settings::IsRegularOrMissing(path)) << path.toStdString();
    }
    EXPECT_TRUE(Settings::IsRegularOrMissing(dir.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(Settings::IsRegularOrMissing(dir.filePath(QStringLiteral("none/below"))));
}

// A huge file (3 GB, sparse) is read up to the bound only: keys inside it are read, a key
// beyond it and one cut by it have their defaults, and the bound is said once.
TEST(SettingsSpecialFiles, HugeFileIsReadUpToTheBound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vexta.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[VEXTA]\nTIT=Big\n");
    // A value that runs across the bound: only whole lines count.
    ASSERT_TRUE(f.seek(Settings::kMaxSettingsBytes - 8));
    f.write("\nMQID=abcdefghijklmnop\n");
    ASSERT_TRUE(f.seek(qint64(2) << 30));
    f.write("\nWW=999\n");
    f.close();
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), qint64(3) << 30), 0);
    const QString section = QStringLiteral("VEXTA");
    StderrCapture err;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Settings::ReadTextFrom(path, section, QStringLiteral("TIT"), QStringLiteral("def"), 512), "Big");
        EXPECT_EQ(Settings::ReadIntFrom(path, section, QStringLiteral("WW"), 420), 420u);
        EXPECT_EQ(Settings::ReadTextFrom(path, section, QStringLiteral("MQID"), QStringLiteral("krt"), 512), "krt");
    }
    EXPECT_EQ(err.Text().count(QStringLiteral("is larger than 1048576 bytes")), 1) << qPrintable(err.Text());
}

TEST(SettingsBool, OnOffWords) {
    struct Case { const char* word; int expected; };   // -1: not an on/off word
    const Case cases[] = {
        {"1", 1}, {"true", 1}, {"YES", 1}, {"On", 1}, {" on ", 1},
        {"0", 0}, {"false", 0}, {"No", 0}, {"OFF", 0},
        {"2", -1}, {"ture", -1}, {"enable", -1}, {"", -1}, {"01", -1},
    };
    for (const Case& c : cases) {
        const std::optional<bool> b = Settings::ParseBool(QString::fromLatin1(c.word));
        EXPECT_EQ(b ? int(*b) : -1, c.expected) << c.word;
    }
}
