#include "mainframe/Notifications.h"
#include "mainframe/BrokerRules.h"
#include "widgets/NotiWnd.h"
#include "platform/UiThread.h"
#include <QTimer>

Notifications::Notifications() = default;

Notifications::~Notifications() { delete m_spare.data(); }

void Notifications::PrepareLater(int delayMs) { QTimer::singleShot(delayMs, this, &Notifications::PrepareSpare); }

void Notifications::PrepareSpare() {
    OTIDE_ASSERT_UI_THREAD();
    if (m_spare)
        return;
    m_spare = new CNotiWnd();
    m_spare->Prepare();
}

void Notifications::Show(const CPacket& packet, bool topmost) {
    OTIDE_ASSERT_UI_THREAD();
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
        // The next one is made once this one has painted, not in its way, and in time for an
        // alert that follows closely; at the latest after 300 ms.
        connect(noti, &CNotiWnd::FirstPainted, this, [this] { PrepareLater(0); }, Qt::QueuedConnection);
        noti->ShowNoActivate(topmost);
    } else {
        noti->deleteLater();
    }
    PrepareLater(300);
}
