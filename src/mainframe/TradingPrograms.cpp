/*
 * Registrations write windows into the log-in's instance table; callers find an instance's index,
 * then ask for its window.
 */
#include "mainframe/TradingPrograms.h"
#include "platform/UiThread.h"
#include <utility>

void TradingPrograms::LogIn(int memberNo, SecHandleTable instances) {
    OTIDE_ASSERT_UI_THREAD();
    m_memberNo = memberNo;
    m_instances = std::move(instances);
}

void TradingPrograms::Forget() { m_instances.clear(); }

void TradingPrograms::Register(quint64 key, WindowHandle window) {
    OTIDE_ASSERT_UI_THREAD();
    // The code is widened to 64 bits before multiplying, so a large one cannot overflow int; code
    // 12, instance 3 matches key 123.
    for (_SECHANDLE& rec : m_instances)
        if (quint64(qint64(rec.nSec) * 10 + rec.nNth) == key)
            rec.hWnd = window;
}

int TradingPrograms::Find(int sec, int nth) const {
    for (int i = 0; i < m_instances.size(); ++i)
        if (m_instances[i].nSec == sec && m_instances[i].nNth == nth)
            return i;
    return -1;
}

WindowHandle TradingPrograms::LiveWindow(int index) const {
    if (index < 0 || index >= m_instances.size())
        return 0;
    const WindowHandle h = m_instances[index].hWnd;
    // Asked at each call, since the window may have gone after it registered.
    return h != 0 && WindowBus::IsWindow(h) ? h : 0;
}
