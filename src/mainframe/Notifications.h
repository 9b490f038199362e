#pragma once
// The notification windows the main frame shows: a bounded number on screen (a new one
// beyond the bound closes the oldest), those at the default place in a column up from the
// corner (NotiStack), and one made ahead while nothing happens, since making a notification's
// native window is most of what showing an alert costs. UI thread only.

#include "core/WinRect.h"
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
    // Makes the window of the next alert ahead, after delayMs.
    void PrepareLater(int delayMs);

signals:
    void ContentClicked();   // a click on a notification's content (which then closes)

private:
    void PrepareSpare();
    // Gives each one at the default place its place in the column; the next one's place.
    WinRect Restack();
    // A place of the column came free: those above move down, the one made ahead follows.
    void Freed();

    QVector<QPointer<CNotiWnd>> m_shown;   // oldest first
    QPointer<CNotiWnd> m_spare;            // made ahead, hidden: the next alert's window
};
