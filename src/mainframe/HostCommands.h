#pragma once
// The host commands: kind 9000 packets the main frame performs (open a frame or a pop-up, run
// a local program, store the alarm settings, command the trading programs, show the main
// page, ...). From the broker (origin 1) the broker policy says which are refused and bounds
// windows and addresses. UI thread only.

#include <functional>

class BrokerPolicy;
class CMyBrowserFrame;
class CPacket;
class CTrayIcon;
class FrameRegistry;
class ILauncherHost;
class PacketOrigin;
class TimerSet;
class TradingPrograms;

class HostCommands {
public:
    // What the commands act on, all the main frame's.
    struct Parts {
        FrameRegistry& registry;
        TradingPrograms& traders;
        BrokerPolicy& broker;
        ILauncherHost& launcher;   // the trading programs' watchdog host; its handle sends
        TimerSet& timers;          // the main timers (Messages.h)
        CPacket& config;           // the alarm configuration (command 30)
        CTrayIcon& tray;
        std::function<CMyBrowserFrame*()> mainPage;   // made and shown when there is none
    };
    explicit HostCommands(Parts parts) : m_parts(std::move(parts)) {}

    void Run(CPacket& packet, const PacketOrigin& origin);

private:
    void OpenFrame(const CPacket& packet, const PacketOrigin& origin);          // 20
    void OpenPopup(CPacket& packet, const PacketOrigin& origin);                // 22
    void CommandTraders(int cmd, const CPacket& packet);                        // 41 to 43
    void ShowMainPage(const CPacket& packet);                                   // 51

    Parts m_parts;
};
