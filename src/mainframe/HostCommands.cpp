/*
 * Carries out one command packet at a time: Run reads CMD, puts an alert's packet before the
 * broker policy, then acts itself or hands over to a helper. Making a new frame or a pop-up for an
 * alert asks the policy a second time, now about the window, and reports the window that results.
 * Trading programs are told by bus messages that nobody waits for, and the main timers do what has
 * to follow later.
 */
#include "mainframe/HostCommands.h"
#include "core/Packet.h"
#include "external/Launcher.h"
#include "external/LocalProgram.h"
#include "mainframe/BrokerPolicy.h"
#include "mainframe/FrameRegistry.h"
#include "mainframe/Messages.h"
#include "mainframe/TradingPrograms.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "platform/TimerSet.h"
#include "widgets/TrayIcon.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/FrameKind.h"
#include "windows/PopupBrowser.h"
#include "platform/UiThread.h"
#include <QMetaObject>

void HostCommands::Run(CPacket& packet, const PacketOrigin& origin) {
    OTIDE_ASSERT_UI_THREAD();
    const int cmd = packet.GetInt("CMD", 0);
    if (origin.IsAlert() && !m_parts.broker.AllowCommand(cmd, packet.GetValue("URL", "")))
        return;
    switch (cmd) {
    case 6:
        RunLocalProgram(packet);
        return;
    case 20:
        OpenFrame(packet, origin);
        return;
    case 22:
        OpenPopup(packet, origin);
        return;
    case 25:
        // The closes are queued, so no frame goes away while this list of plain pointers is
        // walked; Qt drops the call for a frame destroyed before its turn.
        for (CMyBrowserFrame* frame : m_parts.registry.Live())
            if (TraitsOf(frame->FrameTp()).closedAsChat)
                QMetaObject::invokeMethod(frame, "close", Qt::QueuedConnection);
        return;
    case 26:
        m_parts.tray.ShowBalloon(packet.GetValue("MSG", "").left(255));
        return;
    case 30:
        // Changes the main frame's own packet in place: the log-in timer copies it to the main
        // page, and the stored text is what the next start reads.
        m_parts.config.SetText(packet.GetText());
        Profile::WriteString("ALARM", "CFG", m_parts.config.GetText());
        SetAutoRun(packet.GetInt("STARTUP", 0) != 0, QStringLiteral("TALVEX"),
                   GetModuleDir() + QStringLiteral("/Talvex.exe"));
        return;
    case 41:
    case 42:
    case 43:
        CommandTraders(cmd, packet);
        return;
    case 45: {
        const QString script = QStringLiteral("JSQ7TRecv(\"") + packet.GetScriptText() + QStringLiteral("\")");
        for (CMyBrowserFrame* frame : m_parts.registry.Live())
            if (TraitsOf(frame->FrameTp()).tradingRelay && frame->View())
                frame->View()->ExecuteScript(script);
        return;
    }
    case 46:
        // The table is emptied first; the timer then ends processes by name each second until
        // KillProcessByName returns false.
        m_parts.traders.Forget();
        m_parts.timers.SetTimer(MainTimer::TIMER_KILLTRADER, 1000);
        return;
    case 51:
        ShowMainPage(packet);
        return;
    default:
        return;   // 44 and anything unknown
    }
}

void HostCommands::OpenFrame(const CPacket& packet, const PacketOrigin& origin) {
    // The QPointer turns null if the frame is destroyed on the way, hence the new tests after
    // Navigate and before showing.
    QPointer<CMyBrowserFrame> wnd = m_parts.registry.FindByTitle(packet.GetValue("DLGTIT", ""));
    if (!wnd) {
        if (origin.IsAlert() && !m_parts.broker.AllowWindow(20))
            return;
        wnd = m_parts.registry.Open(packet);
        if (wnd && origin.IsAlert())
            m_parts.broker.WindowOpened(wnd.data());
        QWidget* from = origin.IsWindow() ? origin.window() : nullptr;
        if (wnd)
            wnd->AttachTo(from);
    } else if (TraitsOf(wnd->FrameTp()).followsWhenAttached && wnd->IsAttached()) {
        WinRect r = WindowRect(wnd);
        r.left = packet.GetInt("XX", r.left);
        r.top = packet.GetInt("YY", r.top);
        // The default width is taken after left has changed, so XX alone keeps the right edge: 100
        // to 500 with XX 300 becomes 300 to 500.
        r.right = r.left + packet.GetInt("WW", r.right - r.left);
        r.bottom = r.top + packet.GetInt("HH", r.bottom - r.top);
        wnd->Navigate(packet.GetValue("URL", ""));
        // Only the bottom right corner decides, with 5 pixels of slack; if it lies outside, the
        // page has changed but the frame keeps its place.
        if (wnd && GetScreenWorkRect().inflated(5, 5).contains(r.right, r.bottom)) {
            MoveWindow(wnd, r);
            wnd->update();
        }
    } else if (TraitsOf(wnd->FrameTp()).reloadedByOpen) {
        wnd->ReloadPage();
    }
    if (wnd) {
        if (IsIconic(wnd))
            ShowWindowCmd(wnd, ShowCmd::Restore);
        else if (!wnd->isVisible())
            ShowWindowCmd(wnd, ShowCmd::Show);
        SetForegroundWindow(wnd);
    }
}

void HostCommands::OpenPopup(CPacket& packet, const PacketOrigin& origin) {
    if (origin.IsAlert() && !m_parts.broker.AllowWindow(22))
        return;
    auto* popup = new CMyBrowser();
    if (popup->Create(&packet)) {
        if (origin.IsAlert())
            m_parts.broker.WindowOpened(popup);
        popup->show();
    } else {
        popup->deleteLater();
    }
}

void HostCommands::CommandTraders(int cmd, const CPacket& packet) {
    // 41 gives 2, the code OnCommand also sends for a program picked by id; 42 gives 1 and 43
    // gives 3.
    const int code = cmd == 41 ? 2 : cmd == 42 ? 1 : 3;
    // "SEC" anywhere counts (a CLOSESEC element too): peers rely on that.
    const bool addressed = packet.Contains("SEC");
    const int sec = packet.GetInt("SEC", 0), nth = packet.GetInt("NTH", 0);
    TradingPrograms& traders = m_parts.traders;
    // Index walk, as the table is the frame's and peers are called without waiting.
    for (int i = 0; i < traders.Instances().size(); ++i) {
        const _SECHANDLE rec = traders.Instances()[i];
        // Without SEC every live program gets the command; a missing NTH counts as 0.
        if (addressed && (rec.nSec != sec || rec.nNth != nth))
            continue;
        const WindowHandle h = traders.LiveWindow(i);
        if (!h)
            continue;
        WindowBus::SendMessageNoWait(h, Msg::WM_TRADER_COMMAND, quint64(code), m_parts.launcher.MainWindowHandle());
        if (addressed && cmd == 41)
            traders.SetCurrent(i);
    }
    // Runs even when no live window was found above.
    if (cmd == 41)
        CheckTradingPrograms(m_parts.launcher);
    else if (cmd == 43 && packet.Contains("FORCE"))
        m_parts.timers.SetTimer(MainTimer::TIMER_KILLTRADER, 3000);
}

void HostCommands::ShowMainPage(const CPacket& packet) {
    QPointer<CMyBrowserFrame> main = m_parts.mainPage();
    if (!main)
        return;
    const QString url = packet.GetValue("URL", "");
    // A missing or empty URL reloads the page already there.
    if (url.isEmpty())
        main->ReloadPage();
    else
        main->Navigate(url);
    BringForward(main);
}
