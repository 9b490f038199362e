#pragma once
// The dispatcher of what reaches the main frame: packets by kind, from its pages, the broker
// and in-process callers (kind 9000 to the host commands, kind 1 the log-in, alerts to a
// notification and every page, page packets to their trading program), and the few messages
// another program may send over the window bus. UI thread only.

#include <QtGlobal>

class BrokerPolicy;
class CMainFrame;
class CPacket;
class PacketOrigin;

class Dispatcher {
public:
    Dispatcher(CMainFrame& frame, const BrokerPolicy& broker) : m_frame(frame), m_broker(broker) {}

    void Dispatch(CPacket& packet, const PacketOrigin& origin);
    // A message from the bus (sent or posted): only what can cross processes is acted on.
    qint64 BusMessage(unsigned message, quint64 wParam, quint64 lParam);

private:
    void LogIn(const CPacket& packet);
    void AlertSteps(CPacket& packet, int gbn);
    void ForwardToTrader(const CPacket& packet);
    void ShowMainPage();

    CMainFrame& m_frame;
    const BrokerPolicy& m_broker;
};
