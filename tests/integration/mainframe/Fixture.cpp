/*
 * Puts process-wide state in place around each main-frame test and drives the frame through its
 * own packet entry points. RunMainFrameTests prepares the environment and the browser factory
 * once; SetUp then gives each test its settings, profile, work area and dialogs. MakeMainFrame is
 * a separate call, so a test can rewrite the settings before the frame is created. TearDown
 * deletes the windows before it takes the dialogs and work area away.
 */
#include "Fixture.h"
#include "support/Wait.h"
#include "browser/ClientApp.h"
#include "core/Settings.h"
#include "mainframe/Messages.h"
#include "platform/AppContext.h"
#include "platform/Platform.h"
#include "platform/TimerSet.h"
#include "widgets/NotiWnd.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include <QApplication>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

// The condition never holds, so the wait lasts the full time.
void Spin(int ms) { WaitFor([] { return false; }, ms); }

FakeBrowser* BrowserOf(CMyBrowserFrame* frame) {
    // The cast relies on InstallFakeEngine's factory, which makes a FakeBrowser for every request.
    return frame && frame->View() ? static_cast<FakeBrowser*>(frame->View()->Browser()) : nullptr;
}

bool WaitForBrowser(CMyBrowserFrame* frame) {
    // The frame may be destroyed during the wait; the QPointer then turns null and the condition
    // stays false.
    QPointer<CMyBrowserFrame> f(frame);
    return WaitFor([&] { return f && BrowserOf(f); });
}

QList<CNotiWnd*> NotiWindows() {
    QList<CNotiWnd*> list;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = qobject_cast<CNotiWnd*>(w); n && n->HasAlert())   // not the one made ahead
            list << n;
    return list;
}

void InstallFakeEngine() {
    // Static because App keeps its address after this function returns.
    static ClientApp client;
    static int next = 100;
    client.SetFactoryForTests([](QWidget*, const QString& url) {
        // Ids run on across tests: 100, 101, 102.
        auto b = std::make_shared<FakeBrowser>(next++);
        b->loaded << url;
        return BrowserRef(b);
    });
    App::SetClient(&client);
}

void MainFrameTest::WriteIni(const QString& extra) {
    const QString path = m_dir.filePath("vexta.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Nothing here may reach a real trading program or a broker of the machine. The extra
    // lines come first: the first of two equal keys wins.
    f.write(QStringLiteral("[VEXTA]\n%1\nTIT=oTide\nEXEFILE=h6-none-q7t.exe\nEXEDIR=h6-none\nMQPORT=1\n")
                .arg(extra).toUtf8());
    // Closing flushes the buffered text before Settings is pointed at the file.
    f.close();
    Settings::SetPath(path);
}

void MainFrameTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    WriteIni(QString());
    // Tests in one process share this profile, so values stored by an earlier one are dropped.
    QSettings("oTide", "Orvalis").clear();
    QSettings("oTide", "Orvalis").sync();
    SetScreenWorkRectForTests(WinRect{0, 0, 1600, 900});
    Dialogs::SetForTests(&m_dialogs);
}

void MainFrameTest::MakeMainFrame() {
    m_frame = MakeFrame();
    m_frame->SetQuitOnClose(false);
    ASSERT_TRUE(m_frame->Create());
    // The tests drive the timers themselves; the start delay as Create set it is kept.
    m_startPeriodMs = m_frame->Timers().Period(MainTimer::TIMER_STARTUP);
    m_frame->Timers().KillTimer(MainTimer::TIMER_STARTUP);
}

void MainFrameTest::TearDown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != m_frame && (qobject_cast<CMyBrowserFrame*>(w) || qobject_cast<CNotiWnd*>(w) ||
                             w->inherits("CMyBrowser")))
            delete w;
    // Null when a test has already deleted the frame and reset the pointer, which delete accepts.
    delete m_frame;
    m_frame = nullptr;
    QCoreApplication::processEvents();
    Dialogs::SetForTests(nullptr);
    SetScreenWorkRectForTests(std::nullopt);
}

CMyBrowserFrame* MainFrameTest::OpenFrame(const QString& title, int kind, const PacketOrigin& origin) {
    CPacket p(9000);
    p.AddInt("CMD", 20);
    p.AddValue("DLGTIT", title);
    p.AddValue("URL", title + ".aspx");
    p.AddInt("TP", kind);
    m_frame->Commands().Run(p, origin);
    CMyBrowserFrame* found = m_frame->Registry().FindByTitle(title);
    // EXPECT does not stop the helper, so a caller can receive nullptr.
    EXPECT_TRUE(found) << title.toStdString();
    EXPECT_TRUE(WaitForBrowser(found)) << title.toStdString();
    return found;
}

void MainFrameTest::Packet(const QString& text, const PacketOrigin& origin) {
    CPacket p(text);
    m_frame->OnPacket(p, origin);
}

int RunMainFrameTests(int argc, char** argv) {
    // Qt reads the platform name while QApplication is constructed, so it must be set earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir xdg;
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    InstallFakeEngine();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
