#pragma once
// The copy-data channel with the trading programs and a second instance of the client: packets
// as ANSI text over the window bus. What arrives is never run as a host command: kind 2005
// shows a notification, anything else joins the main page's packet queue. Packets above the
// broker's size bound are refused with a counted line. UI thread only.

#include "platform/WindowBus.h"
#include <QByteArray>
#include <functional>

class CMyBrowserFrame;
class CPacket;
class Notifications;

class CopyDataChannel {
public:
    // mainPage: the main page's frame, made when there is none; self: the main frame's handle,
    // the sender of what goes out.
    CopyDataChannel(Notifications& notices, std::function<CMyBrowserFrame*()> mainPage,
                    std::function<WindowHandle()> self)
        : m_notices(notices), m_mainPage(std::move(mainPage)), m_self(std::move(self)) {}

    // A copy-data message to the main frame (dwData says what the bytes are); answers 0.
    qint64 Receive(quint64 dwData, const QByteArray& data);
    // A packet to another window, without waiting for it: a hung peer costs nothing here.
    void Send(WindowHandle window, const CPacket& packet);

private:
    Notifications& m_notices;
    std::function<CMyBrowserFrame*()> m_mainPage;
    std::function<WindowHandle()> m_self;
    long long m_refused = 0;
};
