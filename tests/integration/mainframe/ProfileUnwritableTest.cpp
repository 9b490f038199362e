// A profile that cannot be written (a full disk; here a file where its folder should be): the
// change is said once in a box with the program's caption and goes on in memory.
#include "Fixture.h"
#include "support/StderrCapture.h"
#include "platform/Platform.h"
#include "widgets/NotiWnd.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

namespace {

struct CaptionDialogs : IDialogs {
    QStringList captions, texts;
    void Message(const QString& caption, const QString& text, bool) override {
        captions << caption;
        texts << text;
    }
    bool AskYesNo(const QString&, const QString&) override { return false; }
};

class UnwritableProfile : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        Dialogs::SetForTests(&m_boxes);
        Dialogs::SetCaption(QStringLiteral("oTide"));
        MakeMainFrame();
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/oTide");
    }
    void TearDown() override {
        QFile::remove(m_folder);
        MainFrameTest::TearDown();
    }
    void BlockTheFolder() {
        QDir(m_folder).removeRecursively();
        QDir().mkpath(QFileInfo(m_folder).path());
        QFile f(m_folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Posted events run in order: once this one has run, so has any box posted before it.
    void Settle() {
        bool ran = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(WaitFor([&] { return ran; }, 30000));
    }
    CaptionDialogs m_boxes;
    QString m_folder;
};

TEST_F(UnwritableProfile, ChangeIsSaidOnceAndKeptInMemory) {
    StderrCapture err;
    BlockTheFolder();
    Packet("<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>OFF</ALARM><CLOSESEC>7</CLOSESEC></PKT>",
           PacketOrigin::PageCommand());
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.isEmpty(); }, 30000));
    EXPECT_EQ(m_boxes.captions.value(0), QStringLiteral("oTide"));
    EXPECT_TRUE(m_boxes.texts.value(0).contains(QStringLiteral("설정을 저장하지 못했습니다"))) << m_boxes.texts.value(0).toStdString();
    EXPECT_TRUE(err.Text().contains("could not be written")) << err.Text().toStdString();

    // The new setting is in use and readable for the rest of the run.
    EXPECT_EQ(Profile::GetString("ALARM", "CFG", ""), m_frame->Config().GetText());
    EXPECT_TRUE(m_frame->Config().GetText().contains("<ALARM>OFF</ALARM>"));
    Packet("<PKT><GBN>2005</GBN><TIT>quiet</TIT></PKT>", PacketOrigin::Alert());
    EXPECT_TRUE(NotiWindows().isEmpty()) << "alarms are off";

    // Further changes that cannot be written are not said again.
    Packet("<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>ON</ALARM></PKT>", PacketOrigin::PageCommand());
    Profile::WriteInt("CHAT", "XX", 321);
    Settle();
    EXPECT_EQ(m_boxes.texts.size(), 1);
    EXPECT_EQ(Profile::GetInt("CHAT", "XX", -1), 321);
    EXPECT_TRUE(Profile::GetString("ALARM", "CFG", "").contains("<ALARM>ON</ALARM>"));
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("/Orvalis.conf")));
}

}  // namespace

int main(int argc, char** argv) {
    // The profile of test runs sits below the home folder: this one gets a home of its own, so
    // that blocking its profile touches no other test.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    return RunMainFrameTests(argc, argv);
}
