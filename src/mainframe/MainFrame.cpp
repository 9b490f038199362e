#include "mainframe/MainFrame.h"
#include "core/HeapTrim.h"
#include "core/SettingKeys.h"
#include "browser/PelvorBridge.h"
#include "mainframe/BrokerPolicy.h"
#include "mainframe/CopyDataChannel.h"
#include "mainframe/Dispatcher.h"
#include "mainframe/FrameRegistry.h"
#include "mainframe/HostCommands.h"
#include "mainframe/Messages.h"
#include "mainframe/Notifications.h"
#include "mainframe/Subscriber.h"
#include "mainframe/TradingPrograms.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "platform/Trace.h"
#include "widgets/AboutDlg.h"
#include "widgets/TrayIcon.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "platform/UiThread.h"
#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QTimer>

CMainFrame::CMainFrame()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      m_registry(std::make_unique<FrameRegistry>()),
      m_traders(std::make_unique<TradingPrograms>()),
      m_notifications(std::make_unique<Notifications>()),
      m_brokerPolicy(std::make_unique<BrokerPolicy>(&Bridge::TrustedOrigins)) {
    m_pConfig = std::make_unique<CPacket>(Profile::GetString("ALARM", "CFG", "<PKT></PKT>"));
    m_timers = new TimerSet([this](int id) { OnTimer(id); }, this);
    m_tray = new CTrayIcon(this);
    // The parts that act on the others, each built from what it uses.
    auto mainPage = [this] { return GetMainPageWindow(); };
    m_commands = std::make_unique<HostCommands>(HostCommands::Parts{
        *m_registry, *m_traders, *m_brokerPolicy, *this, *m_timers, *m_pConfig, *m_tray, mainPage});
    m_copyData = std::make_unique<CopyDataChannel>(*m_notifications, mainPage, [this] { return Handle(); });
    m_dispatcher = std::make_unique<Dispatcher>(Dispatcher::Parts{
        *m_commands, *m_registry, *m_traders, *m_notifications, *m_copyData, *m_brokerPolicy, *this,
        *m_timers, *m_pConfig, mainPage, [this] { StopSubscriber(); },
        // From the event loop, so a bus caller's reply does not wait for the box.
        [this] { QMetaObject::invokeMethod(this, [this] { OnCommand(kCmdAppAbout); }, Qt::QueuedConnection); }});
    m_bus = new BusWindow(this, QStringLiteral("oTideClass"), this);
    App::SetMainWnd(this);
    // Windows, pop-ups and page reloads leave freed memory in the C library's arenas; hand it
    // back now and then once there is some of it (a trim costs about a millisecond).
    auto* trim = new QTimer(this);
    trim->setInterval(30 * 1000);
    connect(trim, &QTimer::timeout, this, [] { ReleaseFreeHeap(size_t(2) << 20); });
    trim->start();
}

CMainFrame::~CMainFrame() {
    m_notifications.reset();
    // A running subscriber loop ends by itself; it never reaches this frame again.
    m_subscriber.reset();
    if (App::MainWnd() == this)
        App::SetMainWnd(nullptr);
}

bool CMainFrame::Create() {
    OTIDE_ASSERT_UI_THREAD();
    const WinRect desk = GetDesktopRect();
    setGeometry(desk.left + (desk.width() - 100) / 2, desk.top + (desk.height() - 100) / 2, 100, 100);
    m_strTitle = Settings::Read(Settings::Key::Title);
    if (!m_tray->Create(m_strTitle))
        return false;
    m_tray->SetAppIcon();
    connect(m_tray, &CTrayIcon::leftClicked, this, &CMainFrame::OnTrayLeftClick);
    connect(m_tray, &CTrayIcon::menuRequested, this, &CMainFrame::OnTrayMenu);
    connect(m_tray, &CTrayIcon::command, this, &CMainFrame::OnCommand);
    // A click on an alert's content: the main page, where alerts are followed up, comes forward.
    connect(m_notifications.get(), &Notifications::ContentClicked, this, [this] { BringForward(GetMainPageWindow()); });
    setWindowTitle(m_strTitle);
    // Without a session bus the program still runs; only other programs cannot reach it.
    m_bus->Publish(m_strTitle);
    // To the millisecond: the main page's window comes one second after this, not up to 50 ms later.
    m_timers->SetPreciseTimer(MainTimer::TIMER_STARTUP, 1000);
    // The main page's window still shows at the timer; made hidden meanwhile, its page
    // process starts and its page loads within the wait instead of after it.
    QTimer::singleShot(0, this, [this] {
        if (m_timers->IsActive(MainTimer::TIMER_STARTUP))
            m_registry->PrepareMainPage(m_strTitle);
    });
    m_notifications->PrepareLater(500);
    return true;
}

WindowHandle CMainFrame::Handle() const { return m_bus->Handle(); }

CMyBrowserFrame* CMainFrame::GetMainPageWindow() { return m_registry->MainPage(m_strTitle); }

// ---- what the windows send ---------------------------------------------------------------

void CMainFrame::OnPacket(CPacket& packet, const PacketOrigin& origin) { m_dispatcher->Dispatch(packet, origin); }

void CMainFrame::RegisterFrame(CMyBrowserFrame* frame) { m_registry->Register(frame); }

void CMainFrame::PostUnregisterFrame(quint64 frameId) {
    QMetaObject::invokeMethod(this, [this, frameId] { m_registry->Unregister(frameId); }, Qt::QueuedConnection);
}

// ---- what other programs send ------------------------------------------------------------

qint64 CMainFrame::BusSendMessage(unsigned message, quint64 wParam, quint64 lParam) {
    OTIDE_ASSERT_UI_THREAD();
    return m_dispatcher->BusMessage(message, wParam, lParam);
}

void CMainFrame::BusPostMessage(unsigned message, quint64 wParam, quint64 lParam) {
    OTIDE_ASSERT_UI_THREAD();
    m_dispatcher->BusMessage(message, wParam, lParam);
}

qint64 CMainFrame::BusCopyData(quint64, quint64 dwData, const QByteArray& data) {
    OTIDE_ASSERT_UI_THREAD();
    return m_copyData->Receive(dwData, data);
}

// ---- launcher host -----------------------------------------------------------------------

SecHandleTable& CMainFrame::SecHandles() { return m_traders->Instances(); }
int CMainFrame::CurSec() const { return m_traders->Current(); }
int CMainFrame::MemberNo() const { return m_traders->MemberNo(); }

void CMainFrame::QueueOnMainPage(std::unique_ptr<CPacket> packet) {
    CMyBrowserFrame* main = GetMainPageWindow();
    if (main && main->View())
        main->View()->QueuePacket(std::move(packet));
}

void CMainFrame::SetLaunchTimer(int periodMs) { m_timers->SetTimer(MainTimer::TIMER_LAUNCH, periodMs); }

// ---- timers ------------------------------------------------------------------------------

void CMainFrame::OnTimer(int id) {
    OTIDE_ASSERT_UI_THREAD();
    switch (id) {
    case MainTimer::TIMER_STARTUP:
        m_timers->KillTimer(id);
        OTIDE_TRACE("startup-delay", QString());
        GetMainPageWindow();
        OTIDE_TRACE("main-window", QString());
        m_timers->SetTimer(MainTimer::TIMER_VERCHECK, 15000);
        break;
    case MainTimer::TIMER_VERCHECK: {
        CMyBrowserFrame* main = GetMainPageWindow();
        // From the first time the main page is seen, each of its documents gets the call once
        // it is visible (a reload, a retry, command 51 make new ones).
        if (main && main->isVisible()) {
            if (main->View())
                main->View()->StartVersionCalls();
            m_timers->KillTimer(id);
        }
        break;
    }
    case MainTimer::TIMER_LAUNCH:
        m_timers->KillTimer(id);
        CheckTradingPrograms(*this);
        break;
    case MainTimer::TIMER_LOGIN: {
        m_timers->KillTimer(id);
        auto copy = std::make_unique<CPacket>(m_pConfig->GetText());
        copy->SetInt("GBN", 9000);
        copy->SetInt("CMD", 30);
        copy->CopyStartup(*m_pConfig);
        QueueOnMainPage(std::move(copy));
        // Each log-in subscribes the topics of its own member: the subscriber of an earlier
        // log-in (stopped by the log-in packet) makes way for a new one.
        StartSubscriber();
        break;
    }
    case MainTimer::TIMER_KILLTRADER:
        if (!KillProcessByName(Settings::Read(Settings::Key::ExeFileToEnd)))
            m_timers->KillTimer(id);
        break;
    default:
        break;
    }
}

// ---- subscriber --------------------------------------------------------------------------

void CMainFrame::StartSubscriber() {
    const SubscriberConfig config = ReadSubscriberConfig(m_traders->MemberNo());
    SubscriberThread::Retire(std::move(m_subscriber));
    m_subscriber = std::make_unique<SubscriberThread>(this, config);
}

void CMainFrame::StopSubscriber() {
    if (m_subscriber)
        m_subscriber->Stop();
}

bool CMainFrame::SubscriberStarted() const { return m_subscriber != nullptr; }
bool CMainFrame::SubscriberRunning() const { return m_subscriber && m_subscriber->Running(); }
const SubscriberThread* CMainFrame::Subscriber() const { return m_subscriber.get(); }
bool CMainFrame::SubscriberFinished() const { return m_subscriber && m_subscriber->Finished(); }
bool CMainFrame::WaitSubscriberFinished(int timeoutMs) const {
    return m_subscriber && m_subscriber->WaitFinished(timeoutMs);
}

void CMainFrame::DeliverAlert(CPacket* packet) {
    OTIDE_ASSERT_UI_THREAD();
    if (packet)
        OnPacket(*packet, PacketOrigin::Alert());
}

// The box does not hold the UI thread either: alerts go on being handled while it is open.
void CMainFrame::ShowCommonTopicBox(const QString& text) { Dialogs::Notice(text); }

// ---- tray, commands, close ---------------------------------------------------------------

void CMainFrame::OnTrayLeftClick() { BringForward(GetMainPageWindow()); }

void CMainFrame::OnTrayMenu() {
    const QString path = GetModuleDir() + QLatin1Char('/') + Settings::Read(Settings::Key::ExeDir) +
                         QLatin1Char('/') + Settings::Read(Settings::Key::ExeFile);
    m_tray->PopupMenu(BuildTrayMenu(m_traders->Instances(), FileExists(path)));
}

void CMainFrame::OnCommand(int id) {
    OTIDE_ASSERT_UI_THREAD();
    if (id == kCmdHide) {
        if (CMyBrowserFrame* main = GetMainPageWindow())
            ShowWindowCmd(main, ShowCmd::Hide);
    } else if (id == kCmdRefresh) {
        QPointer<CMyBrowserFrame> main = GetMainPageWindow();
        BringForward(main);
        if (main)
            main->ReloadPage();
    } else if (id == kCmdExit) {
        if (Dialogs::AskYesNo(m_strTitle + QStringLiteral(" 을 종료하시겠습니까?")))
            PostClose();
    } else if (id == kCmdAppAbout) {
        CAboutDlg::ShowOne(QCoreApplication::applicationVersion());
    } else if (id >= 1000 && id <= 1100) {
        const unsigned c = unsigned(id - 1000);
        const int idx = m_traders->Find(int(c / 10), int(c % 10));
        if (idx >= 0) {
            if (const WindowHandle h = m_traders->LiveWindow(idx))
                WindowBus::SendMessageNoWait(h, Msg::WM_TRADER_COMMAND, 2, Handle());
            m_traders->SetCurrent(idx);
        }
        CheckTradingPrograms(*this);
    }
}

void CMainFrame::PostClose() {
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    m_tray->Remove();
    event->accept();
    emit closed();
    if (m_quitOnClose) {
        // Every other window is closed as a quit would close it (frames keep their places, pages
        // begin to unload), but none of them can veto the end: a window that refuses its close
        // (a page still unloading) would make Qt drop a quit, leaving the program running.
        m_notifications->Quitting();
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    }
}
