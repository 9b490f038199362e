#include "mainframe/Notifications.h"
#include "mainframe/BrokerRules.h"
#include "widgets/NotiWnd.h"
#include <QTimer>

Notifications::Notifications() = default;

Notifications::~Notifications() { delete m_spare.data(); }

void Notifications::PrepareLater(int delayMs) { QTimer::singleShot(delayMs, this, &Notifications::PrepareSpare); }

void Notifications::PrepareSpare() {
    if (m_spare)
        return;
    m_spare = new CNotiWnd();
    m_spare->Prepare();
}

void Notifications::Show(const CPacket& packet, bool topmost) {
    m_shown.removeAll(nullptr);
    while (m_shown.size() >= BrokerRules::kMaxNotifications) {
        QPointer<CNotiWnd> oldest = m_shown.takeFirst();
        if (oldest)
            oldest->close();
    }
    CNotiWnd* noti = m_spare ? m_spare.data() : new CNotiWnd();
    m_spare = nullptr;
    if (noti->Create(packet)) {
        m_shown.append(noti);
        // The next one is made shortly after this one has painted: not at once, or making it
        // holds up the frame that brings this one's pixels to the screen; 30 ms is still in time
        // for alerts 50 ms apart. At the latest after 300 ms.
        connect(noti, &CNotiWnd::FirstPainted, this, [this] { PrepareLater(30); }, Qt::QueuedConnection);
        noti->ShowNoActivate(topmost);
    } else {
        noti->deleteLater();
    }
    PrepareLater(300);
}
