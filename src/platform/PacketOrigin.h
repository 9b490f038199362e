#pragma once
// The lParam of WM_PACKET: 0 (page command, no window named), 1 (alert from the broker),
// 2 (page packet of another kind than 9000), or the sending browser window, which can go away.

#include <QPointer>
#include <QWidget>

class PacketOrigin {
public:
    static PacketOrigin Code(int code) { PacketOrigin o; o.m_code = code; return o; }
    static PacketOrigin PageCommand() { return Code(0); }
    static PacketOrigin Alert() { return Code(1); }
    static PacketOrigin PagePacket() { return Code(2); }
    static PacketOrigin FromWindow(QWidget* w) { PacketOrigin o; o.m_isWindow = true; o.m_window = w; return o; }

    bool IsWindow() const { return m_isWindow; }
    bool IsPageCommand() const { return !m_isWindow && m_code == 0; }
    bool IsAlert() const { return !m_isWindow && m_code == 1; }        // from the broker
    bool IsPagePacket() const { return !m_isWindow && m_code == 2; }
    int code() const { return m_isWindow ? -1 : m_code; }   // -1 for a window origin
    QWidget* window() const { return m_window.data(); }     // nullptr once it is gone

private:
    bool m_isWindow = false;
    int m_code = 0;
    QPointer<QWidget> m_window;
};
