#include "mainframe/Notifications.h"
#include "mainframe/BrokerPolicy.h"
#include "platform/Platform.h"
#include "platform/ScreenLock.h"
#include "widgets/NotiStack.h"
#include "widgets/NotiWnd.h"
#include "platform/UiThread.h"
#include <QTimer>
#include <vector>

namespace {
constexpr int kNextAheadMs = 30;   // between two windows made ahead
constexpr int kRevealWaitMs = 150;   // at most, for the last one shown to reach the screen
}

Notifications::Notifications() {
    // Those on screen go under every other window while the screen is locked, and the alerts
    // (topmost) over them again once it is not, the newest on top.
    connect(&ScreenLock::Instance(), &ScreenLock::LockedChanged, this, [this](bool locked) {
        m_shown.removeAll(nullptr);
        for (const QPointer<CNotiWnd>& n : m_shown) {
            if (locked)
                n->lower();
            else if (n->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                n->raise();
        }
    });
}

Notifications::~Notifications() {
    for (const QPointer<CNotiWnd>& n : m_spares)
        delete n.data();
    for (const QPointer<CNotiWnd>& n : m_shown)
        if (n)
            n->SetKeepWhenClosed({});   // nobody left to keep it for
}

void Notifications::PrepareLater(int delayMs) { QTimer::singleShot(delayMs, this, &Notifications::PrepareSpare); }

CNotiWnd* Notifications::Next() {
    m_spares.removeAll(nullptr);
    return m_spares.isEmpty() ? nullptr : m_spares.front().data();
}

void Notifications::PrepareSpare() {
    OTIDE_ASSERT_UI_THREAD();
    m_spares.removeAll(nullptr);
    if (m_spares.size() >= kAhead)
        return;
    // Not while the last one shown waits for the window system to expose it: the expose would
    // wait for the new window, and with it the alert's pixels.
    if (m_revealed && !m_revealed->FirstFrameShown() && m_revealClock.elapsed() < kRevealWaitMs) {
        PrepareLater(kNextAheadMs);
        return;
    }
    // One at a time, each in a turn of its own, so that an alert arriving meanwhile waits for
    // no more than one window being made.
    m_spares.append(new CNotiWnd());
    Restack();
    if (m_spares.size() < kAhead)
        PrepareLater(kNextAheadMs);
}

void Notifications::Freed()
{
    if (!m_showing)
        Restack();
}

void Notifications::Quitting() { m_keep = false; }

void Notifications::Restack() {
    m_shown.removeAll(nullptr);
    m_spares.removeAll(nullptr);
    QVector<CNotiWnd*> column;
    std::vector<QSize> sizes;
    for (const QPointer<CNotiWnd>& n : m_shown) {
        if (n->AtDefaultPlace()) {
            column.append(n.data());
            sizes.push_back({n->FinalRect().width(), n->FinalRect().height()});
        }
    }
    // The next ones, where those made ahead wait: an alert of the default size needs no move.
    for (int i = 0; i < m_spares.size(); ++i)
        sizes.push_back(CNotiWnd::DefaultSize());
    const std::vector<WinRect> places = NotiStack::Places(GetScreenWorkRect(), sizes);
    for (int i = 0; i < column.size(); ++i)
        column[i]->MoveTo(places[i]);
    // Only the next alert's window is moved to where it begins (a move costs round trips to
    // the window system, and those behind would move again at every change of the column): each
    // of the others goes there as it comes next. One not yet made is made at its place.
    for (int i = 0; i < m_spares.size(); ++i)
        if (i == 0 || !m_spares[i]->Prepared())
            m_spares[i]->Prepare(places[column.size() + i]);
}

void Notifications::Show(const CPacket& packet, bool topmost) {
    OTIDE_ASSERT_UI_THREAD();
    m_shown.removeAll(nullptr);
    // Taken before the oldest closes, so that the oldest's window can be kept for a later one.
    CNotiWnd* noti = Next();
    if (noti)
        m_spares.removeFirst();
    // The column is made again once, with this alert in it, not for the oldest's going too.
    m_showing = true;
    while (m_shown.size() >= BrokerPolicy::kMaxNotifications) {
        QPointer<CNotiWnd> oldest = m_shown.takeFirst();
        if (oldest)
            oldest->close();
    }
    m_showing = false;
    if (!noti)
        noti = new CNotiWnd();
    if (noti->Create(packet)) {
        m_shown.append(noti);
        // The one this alert took is made again shortly after it has reached the screen (or
        // its expose never came): not at once, or making it holds up the frame that brings this
        // one's pixels there; 30 ms is still in time for alerts 50 ms apart.
        connect(noti, &CNotiWnd::FirstPainted, this, [this] { PrepareLater(kNextAheadMs); }, Qt::QueuedConnection);
        connect(noti, &CNotiWnd::ContentClicked, this, &Notifications::ContentClicked);
        // Its place in the column is free at once: those above move down into it. A window
        // kept for a later alert waits with those made ahead, and this alert's ties to it go.
        noti->SetKeepWhenClosed([this] { return m_keep && m_spares.size() < kAhead; });
        connect(noti, &CNotiWnd::Closing, this, [this, noti] {
            m_shown.removeAll(noti);
            if (!noti->HasAlert()) {
                disconnect(noti, nullptr, this, nullptr);
                m_spares.append(noti);
            }
            Freed();
        });
        // Deleted without a close: by then it is no notification any more (nothing of it may be
        // asked), so the column is made again once its pointer has gone.
        connect(noti, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, &Notifications::Freed, Qt::QueuedConnection);
        });
        Restack();
        m_revealed = noti;
        m_revealClock.start();
        noti->ShowNoActivate(topmost);
    } else {
        noti->deleteLater();
        Restack();
    }
    PrepareLater(300);
}
