#include "mainframe/CopyDataChannel.h"
#include "core/Packet.h"
#include "mainframe/Notifications.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "mainframe/Subscriber.h"
#include "windows/BrowserFrame.h"
#include "platform/UiThread.h"
#include "windows/BrowserView.h"

#include <memory>

qint64 CopyDataChannel::Receive(quint64 dwData, const QByteArray& data) {
    OTIDE_ASSERT_UI_THREAD();
    if (dwData != Msg::COPYDATA_PACKET)
        return 0;
    // The same bound as for broker messages: a local peer is no more trusted with memory.
    if (data.size() > SubscriberLimits::kMaxPayloadBytes) {
        qCWarning(lcBus, "copy-data: refused a packet of %lld bytes (more than %d; %lld refused in all)",
                  static_cast<long long>(data.size()), SubscriberLimits::kMaxPayloadBytes,
                  static_cast<long long>(++m_refused));
        return 0;
    }
    // Decoded once and queued as it came: a copy through the text constructor would change its "%".
    std::unique_ptr<CPacket> packet(new CPacket(CPacket::FromAnsi(data.constData(), data.size())));
    if (packet->GetInt("GBN", 0) == 2005) {
        m_notices.Show(*packet, false);
    } else if (CMyBrowserFrame* main = m_mainPage()) {
        // Through the page's bounded queue: a page that does not take them (loading, hung)
        // must not collect a peer's flood.
        if (main->View())
            main->View()->QueuePacket(std::move(packet));
    }
    return 0;
}

void CopyDataChannel::Send(WindowHandle window, const CPacket& packet) {
    OTIDE_ASSERT_UI_THREAD();
    WindowBus::CopyDataNoWait(window, m_self(), Msg::COPYDATA_PACKET, packet.ToAnsi());
}
