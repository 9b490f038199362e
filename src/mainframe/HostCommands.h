#pragma once
// The host commands: kind 9000 packets the main frame performs (open a frame or a pop-up, run
// a local program, store the alarm settings, command the trading programs, show the main
// page, ...). From the broker (origin 1) some are refused and windows and addresses are
// bounded (BrokerRules). UI thread only.

#include <QPointer>
#include <QVector>

class CMainFrame;
class CPacket;
class PacketOrigin;
class QWidget;

class HostCommands {
public:
    explicit HostCommands(CMainFrame& frame) : m_frame(frame) {}

    void Run(CPacket& packet, const PacketOrigin& origin);

    // Alerts come unauthenticated from the broker: what it may not trigger.
    static bool RefusedFromBroker(int cmd);

private:
    void OpenFrame(const CPacket& packet, const PacketOrigin& origin);          // 20
    void OpenPopup(CPacket& packet, const PacketOrigin& origin);                // 22
    void CommandTraders(int cmd, const CPacket& packet);                        // 41 to 43
    void ShowMainPage(const CPacket& packet);                                   // 51
    // Windows that broker commands opened and that are still there (a bounded number).
    bool BrokerWindowAllowed(int cmd);

    CMainFrame& m_frame;
    QVector<QPointer<QWidget>> m_brokerWindows;
};
