#pragma once
// The dispatcher of what reaches the main frame: packets by kind, from its pages, the broker
// and in-process callers (kind 9000 to the host commands, kind 1 the log-in, alerts to a
// notification and every page, page packets to their trading program), and the few messages
// another program may send over the window bus. UI thread only.

#include <QtGlobal>
#include <functional>

class BrokerPolicy;
class CMyBrowserFrame;
class CPacket;
class CopyDataChannel;
class FrameRegistry;
class HostCommands;
class ILauncherHost;
class Notifications;
class PacketOrigin;
class TimerSet;
class TradingPrograms;

class Dispatcher {
public:
    // Where packets go, all the main frame's parts, and the two things only the frame does.
    struct Parts {
        HostCommands& commands;
        FrameRegistry& registry;
        TradingPrograms& traders;
        Notifications& notices;
        CopyDataChannel& copyData;
        const BrokerPolicy& broker;
        ILauncherHost& launcher;   // the trading programs' watchdog host
        TimerSet& timers;          // the main timers (Messages.h)
        const CPacket& config;     // the alarm configuration
        std::function<CMyBrowserFrame*()> mainPage;   // made and shown when there is none
        std::function<void()> stopSubscriber;          // a log-in starts another
        std::function<void()> showAbout;
    };
    explicit Dispatcher(Parts parts) : m_parts(std::move(parts)) {}

    void Dispatch(CPacket& packet, const PacketOrigin& origin);
    // A message from the bus (sent or posted): only what can cross processes is acted on.
    qint64 BusMessage(unsigned message, quint64 wParam, quint64 lParam);

private:
    void LogIn(const CPacket& packet);
    void AlertSteps(CPacket& packet, int gbn);
    void ForwardToTrader(const CPacket& packet);
    void ShowMainPage();

    Parts m_parts;
};
