#include "app/GUApp.h"

#include "app/AppContext.h"
#include "app/EngineSlices.h"
#include "app/StartArgs.h"
#include "browser/ClientApp.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "mainframe/MainFrame.h"
#include "mainframe/Messages.h"
#include "platform/Dialogs.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessUtils.h"
#include "platform/WindowBus.h"
#include "widgets/Drawing.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QThread>

namespace {
const char* kDefaultMutex = "oTide.DADUZUV";
const char* kDefaultTitle = "oTide";
}

CGUApp::CGUApp() = default;
CGUApp::~CGUApp() = default;

void CGUApp::PrepareEngine() {
    ClientApp::RegisterSchemes();
    ClientApp::ApplyEngineSwitches();
}

bool CGUApp::InitInstance(QApplication& app) {
    QGuiApplication::setDesktopFileName(QStringLiteral("Morvane.oTide.1.0"));
    QApplication::setQuitOnLastWindowClosed(false);
    Dialogs::SetCaption(QStringLiteral("Orvalis"));

    // Settings path first: the engine reads its switches from the same file.
    m_strIniPath = GetModuleDir() + QStringLiteral("/vexta.ini");
    if (!FileExists(m_strIniPath)) {
        QFile f(m_strIniPath);
        f.open(QIODevice::WriteOnly);   // an empty file; every key falls back to its default
    }
    Settings::SetPath(m_strIniPath);

    m_clientApp = std::make_unique<ClientApp>();
    m_bCefReady = m_clientApp->Initialize(GetModuleDir() + QStringLiteral("/cache"));
    if (!m_bCefReady) {
        Dialogs::Message(QStringLiteral("FAIL CEF"));
        return false;
    }
    App::SetClient(m_clientApp.get());

    LoadStartPacket(App::StartPacket(), app.arguments());

    const QString mutexName = Settings::ReadText(QStringLiteral("MUTEX"), QLatin1String(kDefaultMutex), 512);
    const QString title = Settings::ReadText(QStringLiteral("TIT"), QLatin1String(kDefaultTitle), 512);

    m_instanceMutex = std::make_unique<NamedMutex>();
    if (m_instanceMutex->Create(mutexName) == NamedMutex::Result::AlreadyExists) {
        HandOffToRunningInstance(title);
        return false;
    }
    // Without a session bus the instance still runs, only unreachable for other programs.

    Dialogs::SetCaption(title);
    InstallVisualTheme();

    m_mainFrame = new CMainFrame();
    App::SetMainWnd(m_mainFrame);
    if (!m_mainFrame->Create()) {
        App::SetMainWnd(nullptr);
        delete m_mainFrame.data();
        return false;
    }
    QObject::connect(m_mainFrame, &QObject::destroyed, &app, [] {
        App::SetMainWnd(nullptr);
        QCoreApplication::quit();
    });
    m_bRan = true;
    return true;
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
