// The copy-data receive path for real: the main frame's copy-data channel, offscreen, with browsers
// that record scripts instead of running them. Each input is one message's bytes. Besides
// the frame's own handling it checks what the page or the notification is given.

#include "FuzzInput.h"
#include "PacketChecks.h"
#include "browser/ClientApp.h"
#include "browser/FakeBrowser.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "mainframe/CopyDataChannel.h"
#include "mainframe/FrameRegistry.h"
#include "mainframe/MainFrame.h"
#include "mainframe/Messages.h"
#include "platform/AppContext.h"
#include "platform/Dialogs.h"
#include "widgets/NotiWnd.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "platform/TimerSet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace {

struct SilentDialogs : IDialogs {
    void Message(const QString&, const QString&, bool) override {}
    bool AskYesNo(const QString&, const QString&) override { return false; }
};

QApplication* g_app = nullptr;
CMainFrame* g_frame = nullptr;

FakeBrowser* BrowserOf(CMyBrowserFrame* frame) {
    return frame && frame->View() ? static_cast<FakeBrowser*>(frame->View()->Browser()) : nullptr;
}

QList<CNotiWnd*> NotiWindows() {
    QList<CNotiWnd*> list;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = qobject_cast<CNotiWnd*>(w); n && n->HasAlert()) list << n;
    return list;
}

CMyBrowserFrame* MainPage() {
    CMyBrowserFrame* main = g_frame->GetMainPageWindow();
    QElapsedTimer t;
    t.start();
    while (!BrowserOf(main) && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    FUZZ_CHECK(BrowserOf(main));
    return main;
}

constexpr int kTimerDeliver = 50001;   // the page view's delivery tick

// The offscreen platform's notes about masks and raising would drown the fuzzer's output.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qInstallMessageHandler(QuietMessages);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    g_app = new QApplication(*argc, *argv);

    // Nothing may reach a trading program, a broker or a web server of the machine.
    const QString ini = home.filePath(QStringLiteral("vexta.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write("[VEXTA]\nTIT=oTide\nEXEFILE=fuzz-none.exe\nEXEDIR=fuzz-none\nMQPORT=1\nURL=http://127.0.0.1:1/none\n");
    f.close();
    Settings::SetPath(ini);

    static SilentDialogs dialogs;
    Dialogs::SetForTests(&dialogs);
    static ClientApp client;
    static int next = 100;
    client.SetFactoryForTests([](QWidget*, const QString&) { return BrowserRef(std::make_shared<FakeBrowser>(next++)); });
    App::SetClient(&client);

    g_frame = new CMainFrame();
    g_frame->SetQuitOnClose(false);
    MainPage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The sequence the frame runs on the bytes.
    const CPacket packet = CPacket::FromAnsi(bytes.constData(), bytes.size());
    const int gbn = packet.GetInt(QStringLiteral("GBN"), 0);
    fuzzcheck::ScriptText(packet);

    CMyBrowserFrame* main = MainPage();
    FakeBrowser* page = BrowserOf(main);
    page->scripts.clear();
    const int notis = NotiWindows().size();

    FUZZ_CHECK(g_frame->CopyData().Receive(Msg::COPYDATA_PACKET, bytes) == 0);
    if (gbn == 2005) {
        FUZZ_CHECK(page->scripts.isEmpty());
        FUZZ_CHECK(NotiWindows().size() == notis + 1);
        // The window keeps its own copy, made with the text constructor's "%" rule.
        QString kept = packet.GetText();
        kept.replace(QLatin1Char('%'), QChar(0xFF05));
        FUZZ_CHECK(NotiWindows().last()->Packet().GetText() == kept);
    } else {
        // Into the page's bounded queue, then one script call carrying the whole text at the
        // next delivery tick.
        FUZZ_CHECK(page->scripts.isEmpty());
        FUZZ_CHECK(main->View()->QueueSize() == 1);
        main->View()->Timers().Fire(kTimerDeliver);
        FUZZ_CHECK(main->View()->QueueSize() == 0);
        FUZZ_CHECK(page->scripts.size() == 1);
        FUZZ_CHECK(page->scripts.first() == QStringLiteral("JSRecv(\"") + packet.GetScriptText() + QStringLiteral("\")"));
        FUZZ_CHECK(NotiWindows().size() == notis);
    }
    FUZZ_CHECK(g_frame->Registry().Live().size() == 1);   // nothing from another program opens windows

    // Other data kinds are not packets.
    page->scripts.clear();
    FUZZ_CHECK(g_frame->BusCopyData(0, Msg::COPYDATA_PACKET + 1, bytes) == 0);
    FUZZ_CHECK(page->scripts.isEmpty());

    for (CNotiWnd* n : NotiWindows()) delete n;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
