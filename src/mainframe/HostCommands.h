#pragma once
// The host commands: kind 9000 packets the main frame performs (open a frame or a pop-up, run
// a local program, store the alarm settings, command the trading programs, show the main
// page, ...). From the broker (origin 1) the broker policy says which are refused and bounds
// windows and addresses. UI thread only.

class BrokerPolicy;
class CMainFrame;
class CPacket;
class PacketOrigin;
class QWidget;

class HostCommands {
public:
    HostCommands(CMainFrame& frame, BrokerPolicy& broker) : m_frame(frame), m_broker(broker) {}

    void Run(CPacket& packet, const PacketOrigin& origin);

private:
    void OpenFrame(const CPacket& packet, const PacketOrigin& origin);          // 20
    void OpenPopup(CPacket& packet, const PacketOrigin& origin);                // 22
    void CommandTraders(int cmd, const CPacket& packet);                        // 41 to 43
    void ShowMainPage(const CPacket& packet);                                   // 51

    CMainFrame& m_frame;
    BrokerPolicy& m_broker;
};
