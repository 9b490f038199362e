#pragma once
// The notification windows the main frame shows: a bounded number on screen (a new one
// beyond the bound closes the oldest), those at the default place in a column up from the
// corner (NotiStack), and a few made ahead while nothing happens, since making a notification's
// native window (and the window manager's taking it on) is most of what showing an alert costs.
// UI thread only.

#include "core/WinRect.h"
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QVector>

class CNotiWnd;
class CPacket;

class Notifications : public QObject {
    Q_OBJECT
public:
    Notifications();
    ~Notifications() override;

    // topmost for alerts, not for what another program sent.
    void Show(const CPacket& packet, bool topmost);
    // Makes the windows of the next alerts ahead, the first after delayMs.
    void PrepareLater(int delayMs);
    // The window the next alert takes, if one is made ahead (tests).
    CNotiWnd* Next();
    // From now on a closing notification is closed for good (a kept one would refuse the
    // close of every window at quit).
    void Quitting();

    // Enough made ahead for a burst of ten alerts to show without a window being made.
    static constexpr int kAhead = 10;

signals:
    void ContentClicked();   // a click on a notification's content (which then closes)

private:
    void PrepareSpare();
    // Gives each one at the default place its place in the column, and those made ahead the
    // places of the next alerts.
    void Restack();
    // A place of the column came free: those above move down, those made ahead follow.
    void Freed();

    QVector<QPointer<CNotiWnd>> m_shown;   // oldest first
    QVector<QPointer<CNotiWnd>> m_spares;  // made ahead, unseen: the next alerts' windows, in turn
    QPointer<CNotiWnd> m_revealed;         // the last one shown, and since when
    QElapsedTimer m_revealClock;
    bool m_keep = true;   // closed alerts' windows are kept for later ones
    bool m_showing = false;   // in Show, which makes the column again itself
};
