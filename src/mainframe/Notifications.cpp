#include "mainframe/Notifications.h"
#include "mainframe/BrokerPolicy.h"
#include "platform/Platform.h"
#include "widgets/NotiStack.h"
#include "widgets/NotiWnd.h"
#include "platform/UiThread.h"
#include <QTimer>
#include <vector>

Notifications::Notifications() = default;

Notifications::~Notifications() { delete m_spare.data(); }

void Notifications::PrepareLater(int delayMs) { QTimer::singleShot(delayMs, this, &Notifications::PrepareSpare); }

void Notifications::PrepareSpare() {
    OTIDE_ASSERT_UI_THREAD();
    if (m_spare)
        return;
    m_spare = new CNotiWnd();
    m_spare->Prepare(Restack());
}

void Notifications::Freed() {
    const WinRect next = Restack();
    if (m_spare)
        m_spare->Prepare(next);
}

WinRect Notifications::Restack() {
    m_shown.removeAll(nullptr);
    QVector<CNotiWnd*> column;
    std::vector<QSize> sizes;
    for (const QPointer<CNotiWnd>& n : m_shown) {
        if (n->AtDefaultPlace()) {
            column.append(n.data());
            sizes.push_back({n->FinalRect().width(), n->FinalRect().height()});
        }
    }
    sizes.push_back(CNotiWnd::DefaultSize());   // the next one, where the one made ahead waits
    const std::vector<WinRect> places = NotiStack::Places(GetScreenWorkRect(), sizes);
    for (int i = 0; i < column.size(); ++i)
        column[i]->MoveTo(places[i]);
    return places.back();
}

void Notifications::Show(const CPacket& packet, bool topmost) {
    OTIDE_ASSERT_UI_THREAD();
    m_shown.removeAll(nullptr);
    while (m_shown.size() >= BrokerPolicy::kMaxNotifications) {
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
        connect(noti, &CNotiWnd::ContentClicked, this, &Notifications::ContentClicked);
        // Its place in the column is free at once: those above move down into it.
        connect(noti, &CNotiWnd::Closing, this, [this, noti] {
            m_shown.removeAll(noti);
            Freed();
        });
        // Deleted without a close: by then it is no notification any more (nothing of it may be
        // asked), so the column is made again once its pointer has gone.
        connect(noti, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, &Notifications::Freed, Qt::QueuedConnection);
        });
        Restack();
        noti->ShowNoActivate(topmost);
    } else {
        noti->deleteLater();
    }
    PrepareLater(300);
}
