#pragma once
// The trading programs of the member logged in: the member number, the instances of the
// log-in's lists with the windows they registered, and the instance the watchdog starts
// with. UI thread only.

#include "platform/SecHandle.h"

class TradingPrograms {
public:
    // A log-in: its member and instances replace the earlier ones (windows not registered yet).
    void LogIn(int memberNo, SecHandleTable instances);
    void Forget();   // every instance
    // A program's registration: key is brokerage code * 10 + instance number; every instance
    // of that key takes the window.
    void Register(quint64 key, WindowHandle window);
    int Find(int sec, int nth) const;               // index of the instance, -1 when none
    WindowHandle LiveWindow(int index) const;       // its window while it is on the bus, else 0

    int MemberNo() const { return m_memberNo; }
    int Current() const { return m_current; }       // where the watchdog's walk begins
    void SetCurrent(int index) { m_current = index; }
    const SecHandleTable& Instances() const { return m_instances; }
    SecHandleTable& Instances() { return m_instances; }

private:
    int m_memberNo = 0;
    int m_current = 0;
    SecHandleTable m_instances;
};
