#include "mainframe/Dispatcher.h"
#include "core/Packet.h"
#include "external/Launcher.h"
#include "mainframe/BrokerPolicy.h"
#include "mainframe/CopyDataChannel.h"
#include "mainframe/FrameRegistry.h"
#include "mainframe/HostCommands.h"
#include "mainframe/LoginLists.h"
#include "mainframe/Messages.h"
#include "mainframe/Notifications.h"
#include "mainframe/TradingPrograms.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "platform/TimerSet.h"
#include "windows/BrowserFrame.h"
#include "widgets/AboutDlg.h"
#include "windows/BrowserView.h"
#include "platform/UiThread.h"

void Dispatcher::Dispatch(CPacket& packet, const PacketOrigin& origin) {
    OTIDE_ASSERT_UI_THREAD();
    const int gbn = packet.GetInt("GBN", 0);
    // What the broker sends the main frame does not act on still reaches the pages.
    const bool actsOn = !origin.IsAlert() || m_parts.broker.ActsOnKind(gbn);
    if (gbn == 9000)
        m_parts.commands.Run(packet, origin);
    else if (gbn == 1 && actsOn)
        LogIn(packet);

    if (!origin.IsWindow()) {
        if (origin.IsAlert())
            AlertSteps(packet, gbn);
        else if (origin.IsPagePacket())
            ForwardToTrader(packet);
    }
}

qint64 Dispatcher::BusMessage(unsigned message, quint64 wParam, quint64 lParam) {
    OTIDE_ASSERT_UI_THREAD();
    // Only what can cross processes: a packet pointer or a frame of ours cannot, and closing
    // the program is not another program's to ask.
    switch (message) {
    case Msg::WM_TRADER_REGISTER:
        m_parts.traders.Register(wParam, lParam);
        return 0;
    case Msg::WM_SHOW_MAIN_PAGE:
        ShowMainPage();
        return 0;
    case Msg::WM_COMMAND:
        // The hidden frame's menu has one harmless item, About; the frame shows it from the
        // event loop so the caller's reply does not wait for the box.
        if ((wParam & 0xFFFF) == unsigned(kCmdAppAbout))
            m_parts.showAbout();
        return 0;
    case Msg::WM_TRADER_COMMAND:
    default:
        return 0;
    }
}

void Dispatcher::LogIn(const CPacket& packet) {
    m_parts.traders.LogIn(packet.GetInt("MBRNO", 0),
                          ParseLoginLists(packet.GetValue("SE7T", ""), packet.GetValue("NTHS", "")));
    CheckTradingPrograms(m_parts.launcher);
    m_parts.timers.SetTimer(MainTimer::TIMER_LAUNCH, 60000);
    m_parts.stopSubscriber();
    m_parts.timers.SetTimer(MainTimer::TIMER_LOGIN, 2000);
}

void Dispatcher::AlertSteps(CPacket& packet, int gbn) {
    const CPacket& config = m_parts.config;
    if (gbn == 2005 && config.GetValue("ALARM", "ON") == QLatin1String("ON")) {
        if (!packet.Contains("CLOSESEC"))
            packet.SetInt("CLOSESEC", config.GetInt("CLOSESEC", 20));
        if (!packet.Contains("SOUND"))
            packet.SetValue("SOUND", config.GetValue("SOUND", "ON"));
        m_parts.notices.Show(packet, true);
    }
    const QString text = packet.GetText();
    for (CMyBrowserFrame* frame : m_parts.registry.Live())
        if (frame->View())
            frame->View()->QueuePacket(std::make_unique<CPacket>(text));
}

void Dispatcher::ForwardToTrader(const CPacket& packet) {
    const TradingPrograms& traders = m_parts.traders;
    const WindowHandle h = traders.LiveWindow(traders.Find(packet.GetInt("SEC", 0), packet.GetInt("NTH", 0)));
    if (h)
        m_parts.copyData.Send(h, packet);
}

void Dispatcher::ShowMainPage() {
    CMyBrowserFrame* main = m_parts.mainPage();
    if (main) {
        if (!main->isVisible())
            ShowWindowCmd(main, ShowCmd::Show);
        SetForegroundWindow(main);
    }
}
