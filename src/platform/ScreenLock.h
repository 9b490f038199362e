#pragma once
// Whether the session's screen is locked, as the desktop's screen-saver service on the session
// bus (org.freedesktop.ScreenSaver) says. A window no window manager stacks would show over a
// locker that does not keep itself on top; such windows go under every other one while it is on.
// Only the owner of the service's name is listened to. Without the service: never locked.
// UI thread only.

#include <QObject>

class ScreenLock : public QObject {
    Q_OBJECT
public:
    static ScreenLock& Instance();
    bool Locked() const { return m_locked; }

signals:
    void LockedChanged(bool locked);

private slots:
    void OnActiveChanged(bool active);

private:
    ScreenLock();
    bool m_locked = false;
    bool m_heard = false;   // a change came: a late answer to the first question is older
};
