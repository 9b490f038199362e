#include "mainframe/CopyDataChannel.h"
#include "core/Packet.h"
#include "mainframe/MainFrame.h"
#include "mainframe/Notifications.h"
#include "platform/Messages.h"
#include "windows/BrowserFrame.h"
#include "platform/UiThread.h"

qint64 CopyDataChannel::Receive(quint64 dwData, const QByteArray& data) {
    OTIDE_ASSERT_UI_THREAD();
    if (dwData != Msg::COPYDATA_PACKET)
        return 0;
    CPacket packet = CPacket::FromAnsi(data.constData(), data.size());
    if (packet.GetInt("GBN", 0) == 2005) {
        m_frame.Notices().Show(packet, false);
    } else if (CMyBrowserFrame* main = m_frame.GetMainPageWindow()) {
        main->SendToPage(packet);
    }
    return 0;
}

qint64 CopyDataChannel::Send(WindowHandle window, const CPacket& packet) {
    OTIDE_ASSERT_UI_THREAD();
    return WindowBus::CopyData(window, m_frame.Handle(), Msg::COPYDATA_PACKET, packet.ToAnsi());
}
