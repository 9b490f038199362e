#include "mainframe/MainFrame.h"
#include "browser/PelvorBridge.h"
#include "mainframe/BrokerRules.h"
#include "core/HeapTrim.h"
#include "core/Settings.h"
#include "external/LocalProgram.h"
#include "mainframe/Messages.h"
#include "mainframe/Subscriber.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "widgets/NotiWnd.h"
#include "widgets/TrayIcon.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"
#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

std::atomic<bool> g_bSubscriberRun{false};

namespace {
// A window that is set and still on the bus (or in this process).
bool TraderWindowAlive(WindowHandle h) { return h != 0 && WindowBus::IsWindow(h); }

// Alerts come unauthenticated from the broker: nothing a broker message says may start or end
// programs or change what the program does at the next start. 6 starts a local program, 30
// overwrites the stored alarm settings and switches autostart, 41 to 43 command the trading
// programs (41 also starts them, 43 may end them), 46 ends them.
bool RefusedFromBroker(int cmd) {
    return cmd == 6 || cmd == 30 || cmd == 41 || cmd == 42 || cmd == 43 || cmd == 46;
}

// Not visible: show; minimized: restore; otherwise bring it to the foreground.
void BringForward(QWidget* w) {
    if (!w)
        return;
    if (!w->isVisible())
        ShowWindowCmd(w, ShowCmd::Show);
    else if (IsIconic(w))
        ShowWindowCmd(w, ShowCmd::Restore);
    else
        SetForegroundWindow(w);
}
}  // namespace

CMainFrame::CMainFrame()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    m_mtxFrames = std::make_unique<CMyMutex>();
    m_pConfig = std::make_unique<CPacket>(Profile::GetString("ALARM", "CFG", "<PKT></PKT>"));
    m_timers = new TimerSet([this](int id) { OnTimer(id); }, this);
    m_tray = new CTrayIcon(this);
    m_bus = new BusWindow(this, QStringLiteral("oTideClass"), this);
    App::SetMainWnd(this);
    // Windows, pop-ups and page reloads leave freed memory in the C library's arenas; hand it
    // back now and then once there is a good amount of it.
    auto* trim = new QTimer(this);
    trim->setInterval(30 * 1000);
    connect(trim, &QTimer::timeout, this, [] { ReleaseFreeHeap(size_t(8) << 20); });
    trim->start();
}

CMainFrame::~CMainFrame() {
    delete m_spareNoti.data();
    // A running subscriber loop ends by itself; it never reaches this frame again.
    g_bSubscriberRun = false;
    m_subscriber.reset();
    if (App::MainWnd() == this)
        App::SetMainWnd(nullptr);
}

bool CMainFrame::Create() {
    const WinRect desk = GetDesktopRect();
    setGeometry(desk.left + (desk.width() - 100) / 2, desk.top + (desk.height() - 100) / 2, 100, 100);
    m_strTitle = Settings::ReadText("TIT", "oTide");
    if (!m_tray->Create(m_strTitle))
        return false;
    m_tray->SetAppIcon();
    connect(m_tray, &CTrayIcon::leftClicked, this, &CMainFrame::OnTrayLeftClick);
    connect(m_tray, &CTrayIcon::menuRequested, this, &CMainFrame::OnTrayMenu);
    connect(m_tray, &CTrayIcon::command, this, &CMainFrame::OnCommand);
    setWindowTitle(m_strTitle);
    // Without a session bus the program still runs; only other programs cannot reach it.
    m_bus->Publish(m_strTitle);
    m_timers->SetTimer(MainTimer::TIMER_STARTUP, 1000);
    QTimer::singleShot(500, this, &CMainFrame::PrepareSpareNotification);
    return true;
}

// Making a notification's native window is most of what showing an alert costs; one is made
// ahead while nothing happens, and again a moment after each alert took it.
void CMainFrame::PrepareSpareNotification() {
    if (m_spareNoti)
        return;
    m_spareNoti = new CNotiWnd();
    m_spareNoti->Prepare();
}

WindowHandle CMainFrame::Handle() const { return m_bus->Handle(); }
TimerSet& CMainFrame::Timers() { return *m_timers; }

// ---- dispatcher --------------------------------------------------------------------------

qint64 CMainFrame::DefWindowProc(unsigned message, quint64 wParam, quint64 lParam) {
    switch (message) {
    case Msg::WM_TRADER_COMMAND:
        return 0;
    case Msg::WM_TRADER_REGISTER:
        for (_SECHANDLE& rec : m_secHandles)
            if (quint64(qint64(rec.nSec) * 10 + rec.nNth) == wParam)
                rec.hWnd = lParam;
        return 0;
    case Msg::WM_REGISTER_FRAME: {
        // In-process only: the frame is found among this program's windows by its id.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<CMyBrowserFrame*>(w); f && f->FrameId() == wParam)
                RegisterFrame(f);
        return 0;
    }
    case Msg::WM_UNREGISTER_FRAME:
        UnregisterFrame(wParam);
        return 0;
    case Msg::WM_SHOW_MAIN_PAGE: {
        CMyBrowserFrame* main = GetMainPageWindow();
        if (main) {
            if (!main->isVisible())
                ShowWindowCmd(main, ShowCmd::Show);
            SetForegroundWindow(main);
        }
        return 0;
    }
    case Msg::WM_PACKET: {
        // In-process only: wParam is a packet pointer.
        if (!wParam)
            return 0;
        auto* packet = reinterpret_cast<CPacket*>(wParam);
        const PacketOrigin origin = lParam <= 2
            ? PacketOrigin::Code(int(lParam))
            : PacketOrigin::FromWindow(reinterpret_cast<QWidget*>(lParam));
        OnPacket(*packet, origin);
        return 0;
    }
    default:
        return 0;
    }
}

qint64 CMainFrame::BusSendMessage(unsigned message, quint64 wParam, quint64 lParam) {
    // Only what can cross processes: a packet pointer or a frame of ours cannot.
    switch (message) {
    case Msg::WM_TRADER_COMMAND:
    case Msg::WM_TRADER_REGISTER:
    case Msg::WM_SHOW_MAIN_PAGE:
        return DefWindowProc(message, wParam, lParam);
    case Msg::WM_CLOSE:
    default:
        return 0;
    }
}

void CMainFrame::BusPostMessage(unsigned message, quint64 wParam, quint64 lParam) {
    BusSendMessage(message, wParam, lParam);
}

qint64 CMainFrame::BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) {
    return OnCopyData(wParam, dwData, data);
}

void CMainFrame::OnPacket(CPacket& packet, const PacketOrigin& origin) {
    const int gbn = packet.GetInt("GBN", 0);
    // A log-in is the service page's word; from the broker it would restart the trading
    // programs for another member, so there it only reaches the pages.
    const bool fromBroker = origin.code() == 1;
    if (gbn == 9000)
        OnHostCommand(packet, origin);
    else if (gbn == 1 && !fromBroker)
        LoginPacket(packet);

    if (!origin.IsWindow()) {
        if (origin.code() == 1)
            AlertSteps(packet, gbn);
        else if (origin.code() == 2)
            ForwardToTrader(packet);
    }
}

void CMainFrame::LoginPacket(CPacket& packet) {
    m_secHandles.clear();
    m_nMemberNo = packet.GetInt("MBRNO", 0);
    m_secHandles = ParseLoginLists(packet.GetValue("SE7T", ""), packet.GetValue("NTHS", ""));
    CheckTradingPrograms(*this);
    m_timers->SetTimer(MainTimer::TIMER_LAUNCH, 60000);
    g_bSubscriberRun = false;
    m_timers->SetTimer(MainTimer::TIMER_LOGIN, 2000);
}

void CMainFrame::AlertSteps(CPacket& packet, int gbn) {
    if (gbn == 2005 && m_pConfig->GetValue("ALARM", "ON") == QLatin1String("ON")) {
        if (!packet.Contains("CLOSESEC"))
            packet.SetInt("CLOSESEC", m_pConfig->GetInt("CLOSESEC", 20));
        if (!packet.Contains("SOUND"))
            packet.SetValue("SOUND", m_pConfig->GetValue("SOUND", "ON"));
        ShowNotification(packet, true);
    }
    const QString text = packet.GetText();
    for (CMyBrowserFrame* frame : LiveFrames())
        if (frame->m_view)
            frame->m_view->QueuePacket(std::make_unique<CPacket>(text));
}

void CMainFrame::ForwardToTrader(CPacket& packet) {
    const int idx = FindSecHandle(packet.GetInt("SEC", 0), packet.GetInt("NTH", 0));
    if (idx < 0)
        return;
    const WindowHandle h = m_secHandles[idx].hWnd;
    if (TraderWindowAlive(h))
        SendPacket(h, packet);
}

void CMainFrame::ShowNotification(const CPacket& packet, bool topmost) {
    m_notifications.removeAll(nullptr);
    while (m_notifications.size() >= BrokerRules::kMaxNotifications) {
        QPointer<CNotiWnd> oldest = m_notifications.takeFirst();
        if (oldest)
            oldest->close();
    }
    CNotiWnd* noti = m_spareNoti ? m_spareNoti.data() : new CNotiWnd();
    m_spareNoti = nullptr;
    if (noti->Create(packet)) {
        m_notifications.append(noti);
        noti->ShowNoActivate(topmost);
    } else {
        noti->deleteLater();
    }
    // After this one has painted, not in its way.
    QTimer::singleShot(300, this, &CMainFrame::PrepareSpareNotification);
}

// ---- host commands -----------------------------------------------------------------------

bool CMainFrame::BrokerWindowAllowed(int cmd) {
    m_brokerWindows.removeAll(nullptr);
    if (m_brokerWindows.size() < BrokerRules::kMaxBrokerWindows)
        return true;
    BrokerRules::Refused(cmd, QStringLiteral("%1 windows opened by the broker are open")
                                  .arg(m_brokerWindows.size()));
    return false;
}

CMyBrowserFrame* CMainFrame::NewFrame(const CPacket& packet) {
    QPointer<CMyBrowserFrame> frame = new CMyBrowserFrame();
    const bool made = frame->CreateFromPacket(packet);
    if (!frame)
        return nullptr;   // it took itself down while failing
    if (made)
        RegisterFrame(frame);   // it registers itself; a second time changes nothing
    return frame;
}

void CMainFrame::OnHostCommand(CPacket& packet, const PacketOrigin& origin) {
    const int cmd = packet.GetInt("CMD", 0);
    if (origin.code() == 1 && RefusedFromBroker(cmd))
        return;
    // From the broker a window shows only the service's own pages: a foreign page in a
    // program window (a log-in form, say) would pass for the service.
    if (origin.code() == 1 && (cmd == 20 || cmd == 22 || cmd == 51)) {
        const QString url = packet.GetValue("URL", "");
        if (!BrokerRules::IsServiceAddress(url, Bridge::TrustedOrigins())) {
            BrokerRules::Refused(cmd, QStringLiteral("address outside the service"), url);
            return;
        }
    }
    switch (cmd) {
    case 6:
        RunLocalProgram(packet);
        return;
    case 20: {
        QPointer<CMyBrowserFrame> wnd = FindFrameByTitle(packet);
        if (!wnd) {
            if (origin.code() == 1 && !BrokerWindowAllowed(cmd))
                return;
            wnd = NewFrame(packet);
            if (wnd && origin.code() == 1)
                m_brokerWindows.append(wnd.data());
            QWidget* from = origin.IsWindow() ? origin.window() : nullptr;
            if (wnd && from) {
                wnd->m_hWndOpener = from;
                wnd->m_bAttached = true;
                if (auto* f = qobject_cast<CMyBrowserFrame*>(from))
                    f->m_hWndAttached = wnd.data();
                else if (auto* p = qobject_cast<CMyBrowser*>(from))
                    p->m_hWndAttached = wnd.data();
            }
        } else if ((wnd->m_nKind == 3 || wnd->m_nKind == 4) && wnd->m_bAttached) {
            WinRect r = WindowRect(wnd);
            r.left = packet.GetInt("XX", r.left);
            r.top = packet.GetInt("YY", r.top);
            r.right = r.left + packet.GetInt("WW", r.right - r.left);
            r.bottom = r.top + packet.GetInt("HH", r.bottom - r.top);
            wnd->Navigate(packet.GetValue("URL", ""));
            if (wnd && GetScreenWorkRect().inflated(5, 5).contains(r.right, r.bottom)) {
                MoveWindow(wnd, r);
                wnd->update();
            }
        } else if (wnd->m_nKind == 5) {
            wnd->ReloadPage();
        }
        if (wnd) {
            if (IsIconic(wnd))
                ShowWindowCmd(wnd, ShowCmd::Restore);
            else if (!wnd->isVisible())
                ShowWindowCmd(wnd, ShowCmd::Show);
            SetForegroundWindow(wnd);
        }
        return;
    }
    case 22: {
        if (origin.code() == 1 && !BrokerWindowAllowed(cmd))
            return;
        auto* popup = new CMyBrowser();
        if (popup->Create(&packet)) {
            if (origin.code() == 1)
                m_brokerWindows.append(popup);
            popup->show();
        } else {
            popup->deleteLater();
        }
        return;
    }
    case 25:
        for (CMyBrowserFrame* frame : LiveFrames())
            if (frame->m_nKind == 2)
                QMetaObject::invokeMethod(frame, "close", Qt::QueuedConnection);
        return;
    case 26:
        m_tray->ShowBalloon(packet.GetValue("MSG", "").left(255));
        return;
    case 30:
        m_pConfig->SetText(packet.GetText());
        Profile::WriteString("ALARM", "CFG", m_pConfig->GetText());
        SetAutoRun(packet.GetInt("STARTUP", 0) != 0, QStringLiteral("TALVEX"),
                   GetModuleDir() + QStringLiteral("/Talvex.exe"));
        return;
    case 41:
    case 42:
    case 43: {
        const int code = cmd == 41 ? 2 : cmd == 42 ? 1 : 3;
        // "SEC" anywhere counts (a CLOSESEC element too): peers rely on that.
        const bool addressed = packet.Contains("SEC");
        const int sec = packet.GetInt("SEC", 0), nth = packet.GetInt("NTH", 0);
        // Index walk: the table may change while a peer handles the blocking send.
        for (int i = 0; i < m_secHandles.size(); ++i) {
            const _SECHANDLE rec = m_secHandles[i];
            if (addressed && (rec.nSec != sec || rec.nNth != nth))
                continue;
            if (!TraderWindowAlive(rec.hWnd))
                continue;
            WindowBus::SendMessage(rec.hWnd, Msg::WM_TRADER_COMMAND, quint64(code), Handle());
            if (addressed && cmd == 41)
                m_nCurSec = i;
        }
        if (cmd == 41)
            CheckTradingPrograms(*this);
        else if (cmd == 43 && packet.Contains("FORCE"))
            m_timers->SetTimer(MainTimer::TIMER_KILLTRADER, 3000);
        return;
    }
    case 45: {
        const QString script = QStringLiteral("JSQ7TRecv(\"") + packet.GetScriptText() + QStringLiteral("\")");
        for (CMyBrowserFrame* frame : LiveFrames())
            if (frame->m_nKind == 5 && frame->m_view)
                frame->m_view->ExecuteScript(script);
        return;
    }
    case 46:
        m_secHandles.clear();
        m_timers->SetTimer(MainTimer::TIMER_KILLTRADER, 1000);
        return;
    case 51: {
        QPointer<CMyBrowserFrame> main = GetMainPageWindow();
        if (!main)
            return;
        const QString url = packet.GetValue("URL", "");
        if (url.isEmpty())
            main->ReloadPage();
        else
            main->Navigate(url);
        BringForward(main);
        return;
    }
    default:
        return;   // 44 and anything unknown
    }
}

// ---- inter-process channel ---------------------------------------------------------------

qint64 CMainFrame::OnCopyData(quint64, quint64 dwData, const QByteArray& data) {
    if (dwData != Msg::COPYDATA_PACKET)
        return 0;
    CPacket packet = CPacket::FromAnsi(data.constData(), data.size());
    if (packet.GetInt("GBN", 0) == 2005) {
        ShowNotification(packet, false);
    } else if (CMyBrowserFrame* main = GetMainPageWindow()) {
        main->SendToPage(packet);
    }
    return 0;
}

qint64 CMainFrame::SendPacket(WindowHandle window, const CPacket& packet) {
    return WindowBus::CopyData(window, Handle(), Msg::COPYDATA_PACKET, packet.ToAnsi());
}

// ---- registry ----------------------------------------------------------------------------

void CMainFrame::RegisterFrame(CMyBrowserFrame* frame) {
    if (!frame)
        return;
    const quint64 id = frame->FrameId();
    for (const Registered& r : m_arrFrames)
        if (r.id == id && r.frame)
            return;
    m_arrFrames.append({id, frame});
}

void CMainFrame::PostUnregisterFrame(quint64 frameId) {
    QMetaObject::invokeMethod(this, [this, frameId] { UnregisterFrame(frameId); }, Qt::QueuedConnection);
}

void CMainFrame::UnregisterFrame(quint64 frameId) {
    m_mtxFrames->Lock();
    for (int i = m_arrFrames.size() - 1; i >= 0; --i)
        if (!m_arrFrames[i].frame || m_arrFrames[i].id == frameId)
            m_arrFrames.remove(i);
    m_mtxFrames->Unlock();
}

QVector<CMyBrowserFrame*> CMainFrame::LiveFrames() const {
    QVector<CMyBrowserFrame*> live;
    for (const Registered& r : m_arrFrames)
        if (r.frame)
            live.append(r.frame.data());
    return live;
}

CMyBrowserFrame* CMainFrame::FindFrameByTitle(const CPacket& packet) {
    const QString title = packet.GetValue("DLGTIT", "");
    for (CMyBrowserFrame* frame : LiveFrames())
        if (frame->windowTitle() == title)
            return frame;
    return nullptr;
}

int CMainFrame::FindSecHandle(int sec, int nth) const {
    for (int i = 0; i < m_secHandles.size(); ++i)
        if (m_secHandles[i].nSec == sec && m_secHandles[i].nNth == nth)
            return i;
    return -1;
}

CMyBrowserFrame* CMainFrame::GetMainPageWindow() {
    for (CMyBrowserFrame* frame : LiveFrames())
        if (frame->m_nKind == 1)
            return frame;
    CPacket packet(0);
    packet.AddValue("DLGTIT", m_strTitle);
    packet.AddValue("URL", Settings::ReadText("URL", Settings::WebBaseUrl()));
    packet.AddInt("WW", int(Settings::ReadInt("WW", 420)));
    packet.AddInt("HH", int(Settings::ReadInt("HH", 580)));
    packet.AddInt("TP", 1);
    QPointer<CMyBrowserFrame> frame = NewFrame(packet);
    if (frame) {
        frame->update();
        ShowWindowCmd(frame, ShowCmd::Show);
    }
    return frame.data();
}

// ---- launcher host -----------------------------------------------------------------------

void CMainFrame::QueueOnMainPage(std::unique_ptr<CPacket> packet) {
    CMyBrowserFrame* main = GetMainPageWindow();
    if (main && main->m_view)
        main->m_view->QueuePacket(std::move(packet));
}

void CMainFrame::SetLaunchTimer(int periodMs) { m_timers->SetTimer(MainTimer::TIMER_LAUNCH, periodMs); }

// ---- timers ------------------------------------------------------------------------------

void CMainFrame::OnTimer(int id) {
    switch (id) {
    case MainTimer::TIMER_STARTUP:
        m_timers->KillTimer(id);
        GetMainPageWindow();
        m_timers->SetTimer(MainTimer::TIMER_VERCHECK, 15000);
        break;
    case MainTimer::TIMER_VERCHECK: {
        CMyBrowserFrame* main = GetMainPageWindow();
        if (main && main->isVisible()) {
            if (main->m_view)
                main->m_view->ExecuteScript(QStringLiteral("JSVerCheck('1.5')"));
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
        if (!KillProcessByName(Settings::ReadText("EXEFILE", "q7t.exe")))
            m_timers->KillTimer(id);
        break;
    default:
        break;
    }
}

// ---- subscriber --------------------------------------------------------------------------

void CMainFrame::StartSubscriber() {
    const SubscriberConfig config = ReadSubscriberConfig(m_nMemberNo);
    SubscriberThread::Retire(std::move(m_subscriber));
    g_bSubscriberRun = true;
    m_subscriber = std::make_unique<SubscriberThread>(this, config);
}

bool CMainFrame::SubscriberStarted() const { return m_subscriber != nullptr; }
const SubscriberThread* CMainFrame::Subscriber() const { return m_subscriber.get(); }
bool CMainFrame::SubscriberFinished() const { return m_subscriber && m_subscriber->Finished(); }
bool CMainFrame::WaitSubscriberFinished(int timeoutMs) const {
    return m_subscriber && m_subscriber->WaitFinished(timeoutMs);
}

void CMainFrame::DeliverAlert(CPacket* packet) {
    if (packet)
        OnPacket(*packet, PacketOrigin::Alert());
}

// The box does not hold the UI thread either: alerts go on being handled while it is open.
void CMainFrame::ShowCommonTopicBox(const QString& text) { Dialogs::Notice(text); }

// ---- tray, commands, close ---------------------------------------------------------------

void CMainFrame::OnTrayLeftClick() { BringForward(GetMainPageWindow()); }

void CMainFrame::OnTrayMenu() {
    const QString path = GetModuleDir() + QLatin1Char('/') + Settings::ReadText("EXEDIR", "") +
                         QLatin1Char('/') + Settings::ReadText("EXEFILE", "KRT.exe");
    m_tray->PopupMenu(BuildTrayMenu(m_secHandles, FileExists(path)));
}

void CMainFrame::OnCommand(int id) {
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
    } else if (id >= 1000 && id <= 1100) {
        const unsigned c = unsigned(id - 1000);
        const int idx = FindSecHandle(int(c / 10), int(c % 10));
        if (idx >= 0) {
            if (TraderWindowAlive(m_secHandles[idx].hWnd))
                WindowBus::SendMessage(m_secHandles[idx].hWnd, Msg::WM_TRADER_COMMAND, 2, Handle());
            m_nCurSec = idx;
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
    if (m_bQuitOnClose) {
        // Every other window is closed as a quit would close it (frames keep their places, pages
        // begin to unload), but none of them can veto the end: a window that refuses its close
        // (a page still unloading) would make Qt drop a quit, leaving the program running.
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
    }
}
