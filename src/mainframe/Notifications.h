#pragma once
// The notification windows the main frame shows: a bounded number on screen (a new one
// beyond the bound closes the oldest), and one made ahead while nothing happens, since making
// a notification's native window is most of what showing an alert costs. UI thread only.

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

private:
    void PrepareSpare();

    QVector<QPointer<CNotiWnd>> m_shown;   // oldest first
    QPointer<CNotiWnd> m_spare;            // made ahead, hidden: the next alert's window
};
