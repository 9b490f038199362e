#include "app/GUApp.h"

#include "app/DataDirs.h"
#include "app/EngineSlices.h"
#include "app/RenderBackend.h"
#include "app/StartArgs.h"
#include "browser/ClientApp.h"
#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "mainframe/MainFrame.h"
#include "platform/AppContext.h"
#include "platform/Dialogs.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessUtils.h"
#include "platform/TermSignals.h"
#include "platform/Trace.h"
#include "platform/WindowBus.h"
#include "widgets/Drawing.h"
#include "platform/UiThread.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QThread>

namespace {
// How long a second start waits for a first instance that holds the name but shows no window
// (it is starting, or shutting down: a closing instance leaves the bus first and its name
// last, after the engine's shutdown, which takes seconds with many pages open).
constexpr int kFirstInstanceWaitMs = 30000;
constexpr int kFirstInstancePollMs = 50;
}

CGUApp::CGUApp() = default;
CGUApp::~CGUApp() = default;

void CGUApp::PrepareEngine() {
    ClientApp::RegisterSchemes();
    ClientApp::ApplyEngineSwitches();
}

bool CGUApp::InitInstance(QApplication& app) {
    OTIDE_ASSERT_UI_THREAD();
    QGuiApplication::setDesktopFileName(QStringLiteral("Morvane.oTide.1.0"));
    QApplication::setQuitOnLastWindowClosed(false);
    Dialogs::SetCaption(QStringLiteral("Orvalis"));

    // Settings path first: the engine reads its switches from the same file.
    m_strIniPath = GetModuleDir() + QStringLiteral("/vexta.ini");
    if (!FileExists(m_strIniPath)) {
        // An empty file; every key falls back to its default. Only ever a new file: whatever
        // is there already (a FIFO would block the open) is left alone and read as missing.
        QFile f(m_strIniPath);
        f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    Settings::SetPath(m_strIniPath);

    LoadStartPacket(App::StartPacket(), app.arguments());

    const QString mutexName = Settings::Read(Settings::Key::Mutex);
    const QString title = Settings::Read(Settings::Key::Title);

    m_instanceMutex = std::make_unique<NamedMutex>();
    if (m_instanceMutex->Create(mutexName) == NamedMutex::Result::AlreadyExists
        && !WaitForFirstInstance(mutexName, title))
        return false;
    // Without a session bus the instance still runs, only unreachable for other programs.

    Dialogs::SetCaption(title);
    InstallVisualTheme();

    // The main frame before the engine: its one-second wait for the main page's window runs
    // while the engine starts, and the page loads unseen within it. Nothing reaches the frame
    // before the loop runs, by when the engine is there.
    m_mainFrame = new CMainFrame();
    App::SetMainWnd(m_mainFrame);
    if (!m_mainFrame->Create()) {
        App::SetMainWnd(nullptr);
        delete m_mainFrame.data();
        return false;
    }
    OTIDE_TRACE("frame-created", QString());

    // Before the engine starts: it takes its compositing from the scene graph's backend.
    if (ChooseSceneGraphBackend())
        qCInfo(lcApp) << "software OpenGL: pages drawn by the software scene graph";
    m_clientApp = std::make_unique<ClientApp>();
    const EngineDirs dirs = ChooseEngineDirs(GetModuleDir());
    m_bCefReady = m_clientApp->Initialize(dirs.cache, dirs.storage);
    if (!m_bCefReady) {
        App::SetMainWnd(nullptr);
        delete m_mainFrame.data();
        Dialogs::Message(QStringLiteral("FAIL CEF"));
        return false;
    }
    App::SetClient(m_clientApp.get());
    OTIDE_TRACE("engine-ready", QString());
    QObject::connect(m_mainFrame, &QObject::destroyed, &app, [] {
        App::SetMainWnd(nullptr);
        QCoreApplication::quit();
    });
    // Every way out closes the main frame as Exit does (tray icon removed) before the shutdown
    // below: a session's end reaches the loop as a plain quit, without that close.
    QObject::connect(m_mainFrame, &CMainFrame::closed, &app, [this] {
        m_bFrameClosed = true;
        // Closing: no more hand-offs. A start from now on waits for the instance name, which
        // goes at the very end, and then runs on its own.
        WindowBus::WithdrawAll();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, m_mainFrame, [this] {
        if (m_mainFrame && !m_bFrameClosed)
            m_mainFrame->close();
    });
    // Log-out, systemd --user, Ctrl-C: the same orderly way out as Exit.
    m_signals = std::make_unique<TermSignals>();
    QObject::connect(m_signals.get(), &TermSignals::received, &app, [this] { RequestShutdown(); });
    m_bRan = true;
    return true;
}

bool CGUApp::WaitForFirstInstance(const QString& mutexName, const QString& title) {
    const QDeadlineTimer deadline(kFirstInstanceWaitMs);
    for (;;) {
        // A running first instance takes the start packet as always.
        if (WindowBus::FindWindow(QStringLiteral("oTideClass"), title)) {
            HandOffToRunningInstance(title);
            return false;
        }
        // One that has just ended (its name goes last, after the engine's shutdown) leaves
        // this start to run normally.
        if (m_instanceMutex->Create(mutexName) != NamedMutex::Result::AlreadyExists)
            return true;
        if (deadline.hasExpired()) {
            qCWarning(lcApp, "another instance holds %s but shows no window after %d s: not started",
                      qPrintable(mutexName), kFirstInstanceWaitMs / 1000);
            return false;
        }
        QThread::msleep(kFirstInstancePollMs);
    }
}

void CGUApp::RequestShutdown() {
    if (m_mainFrame)
        m_mainFrame->PostClose();   // as Exit answered Yes: the frame's close ends the loop
    else
        QCoreApplication::quit();
}

void CGUApp::HandOffToRunningInstance(const QString& title) {
    const WindowHandle running = WindowBus::FindWindow(QStringLiteral("oTideClass"), title);
    if (!running)
        return;
    WindowBus::PostMessage(running, Msg::WM_SHOW_MAIN_PAGE, 0, 0);
    QThread::msleep(100);
    WindowBus::CopyData(running, 0, Msg::COPYDATA_PACKET, App::StartPacket().ToAnsi());
}

int CGUApp::Run(QApplication& app) {
    return app.exec();
}

int CGUApp::ExitInstance() {
    // From here on a signal has nothing left to start; the engine's last slices run undisturbed.
    if (m_signals)
        QObject::disconnect(m_signals.get(), nullptr, nullptr, nullptr);
    // Pages go first, while the main frame still takes what their unload handlers send.
    if (m_bCefReady && m_bRan)
        m_clientApp->ClosePages();
    if (m_mainFrame) {
        App::SetMainWnd(nullptr);
        delete m_mainFrame.data();
    }
    if (m_bCefReady) {
        m_bCefReady = false;
        m_clientApp->Shutdown();
        // Ten 100 ms slices for the engine to finish writing (cookies, cache) before it goes.
        // An instance that never ran (a second start) opened no page: nothing to finish.
        if (m_bRan)
            RunEngineSlices(10, 100);
    }
    App::SetClient(nullptr);
    m_clientApp.reset();
    m_instanceMutex.reset();
    return 0;
}
