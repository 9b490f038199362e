// The keys of vexta.ini with their defaults as the settings table gives them, read from a file
// without them and from one that sets them.
#include "core/SettingKeys.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class SettingKeys : public ::testing::Test {
protected:
    void Write(const QByteArray& content) {
        const QString path = m_dir.filePath(QStringLiteral("vexta.ini"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        Settings::SetPath(path);
    }
    QTemporaryDir m_dir;
};

using namespace Settings;

TEST_F(SettingKeys, EveryKeyHasItsDefault) {
    Write("[VEXTA]\nOTHER=1\n");
    const struct {
        const TextKey& key;
        const char* name;
        const char* value;
    } texts[] = {
        {Key::Mutex, "MUTEX", "oTide.DADUZUV"},
        {Key::Title, "TIT", "oTide"},
        {Key::MqId, "MQID", "krt"},
        {Key::MqServer, "MQSVR", "127.0.0.1"},
        {Key::MqCaFile, "MQCAFILE", ""},
        {Key::ExeDir, "EXEDIR", ""},
        {Key::ExeFile, "EXEFILE", "KRT.exe"},
        {Key::ExeFileToEnd, "EXEFILE", "q7t.exe"},
        {Key::Mtx, "MTX", "Q7TFORTALVEX"},
        {Key::WinName, "WINNAME", "Q7T TRADER"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(c.key.Name(), QLatin1String(c.name));
        EXPECT_EQ(Read(c.key), QString::fromUtf8(c.value)) << c.name;
    }
    const struct {
        const IntKey& key;
        const char* name;
        quint32 value;
    } ints[] = {
        {Key::Gpu, "GPU", 1},
        {Key::MainPageWidth, "WW", 420},
        {Key::MainPageHeight, "HH", 580},
        {Key::DevShow, "DEVSHOW", 0},
        {Key::NotiOver, "NOTIOVER", 1},
        {Key::MqTls, "MQTLS", 0},
        {Key::MqPort, "MQPORT", 1883},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(c.key.Name(), QLatin1String(c.name));
        EXPECT_EQ(Read(c.key), c.value) << c.name;
    }
    EXPECT_EQ(Key::kDefaultTlsPort, 8883);
    EXPECT_EQ(MainPageUrl(), QStringLiteral("http://127.0.0.1:8730/otide"));
}

TEST_F(SettingKeys, FileValuesWinAndOneExefileSetsBoth) {
    Write("[VEXTA]\nTIT=Orvalis\nEXEFILE=mine.exe\nWW=300\nWEBBASE=http://127.0.0.1:1/base/\n");
    EXPECT_EQ(Read(Key::Title), QStringLiteral("Orvalis"));
    EXPECT_EQ(Read(Key::ExeFile), QStringLiteral("mine.exe"));
    EXPECT_EQ(Read(Key::ExeFileToEnd), QStringLiteral("mine.exe"));
    EXPECT_EQ(Read(Key::MainPageWidth), 300u);
    EXPECT_EQ(MainPageUrl(), QStringLiteral("http://127.0.0.1:1/base"));   // the base, as set
    Write("[VEXTA]\nURL=http://127.0.0.1:2/main.aspx\n");
    EXPECT_EQ(MainPageUrl(), QStringLiteral("http://127.0.0.1:2/main.aspx"));
}

}   // namespace
