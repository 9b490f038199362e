#pragma once
// The copy-data channel with the trading programs and a second instance of the client: packets
// as ANSI text over the window bus. What arrives is never run as a host command: kind 2005
// shows a notification, anything else joins the main page's packet queue. Packets above the
// broker's size bound are refused with a counted line. UI thread only.

#include "platform/WindowBus.h"
#include <QByteArray>

class CMainFrame;
class CPacket;

class CopyDataChannel {
public:
    explicit CopyDataChannel(CMainFrame& frame) : m_frame(frame) {}

    // A copy-data message to the main frame (dwData says what the bytes are); answers 0.
    qint64 Receive(quint64 dwData, const QByteArray& data);
    // A packet to another window, without waiting for it: a hung peer costs nothing here.
    void Send(WindowHandle window, const CPacket& packet);

private:
    CMainFrame& m_frame;
    long long m_refused = 0;
};
