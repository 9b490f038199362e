/*
 * Keeps track of the browser frames and finds them by title or kind, or opens new ones from a
 * packet. Lookups go through Live, which passes over entries whose frame is gone. The main page is
 * an ordinary frame found by its kind; PrepareMainPage can make it ahead of time, and the first
 * MainPage call then shows it.
 */
#include "mainframe/FrameRegistry.h"
#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "platform/Platform.h"
#include "platform/ProcessUtils.h"
#include "windows/BrowserFrame.h"
#include "windows/FrameKind.h"
#include "platform/UiThread.h"

FrameRegistry::FrameRegistry() : m_mutex(std::make_unique<CMyMutex>()) {}
FrameRegistry::~FrameRegistry() = default;

void FrameRegistry::Register(CMyBrowserFrame* frame) {
    OTIDE_ASSERT_UI_THREAD();
    if (!frame)
        return;
    const quint64 id = frame->FrameId();
    // An entry with the same id whose frame is gone does not block the new one.
    for (const Entry& e : m_entries)
        if (e.id == id && e.frame)
            return;
    m_entries.append({id, frame});
}

void FrameRegistry::Unregister(quint64 frameId) {
    OTIDE_ASSERT_UI_THREAD();
    m_mutex->Lock();
    // Runs backwards so that a removal does not shift entries still to be visited, and clears out
    // entries of vanished frames on the way.
    for (int i = m_entries.size() - 1; i >= 0; --i)
        if (!m_entries[i].frame || m_entries[i].id == frameId)
            m_entries.remove(i);
    m_mutex->Unlock();
}

// The list is a copy, so frames may register or unregister while a caller walks it; its pointers
// are plain and do not turn null, so it should not be kept.
QVector<CMyBrowserFrame*> FrameRegistry::Live() const {
    OTIDE_ASSERT_UI_THREAD();
    QVector<CMyBrowserFrame*> live;
    for (const Entry& e : m_entries)
        if (e.frame)
            live.append(e.frame.data());
    return live;
}

CMyBrowserFrame* FrameRegistry::FindByTitle(const QString& title) const {
    for (CMyBrowserFrame* frame : Live())
        if (frame->windowTitle() == title)
            return frame;
    return nullptr;
}

CMyBrowserFrame* FrameRegistry::FirstOfKind(int kind) const {
    for (CMyBrowserFrame* frame : Live())
        if (frame->FrameTp() == kind)
            return frame;
    return nullptr;
}

CMyBrowserFrame* FrameRegistry::Open(const CPacket& packet) {
    OTIDE_ASSERT_UI_THREAD();
    // Guarded because CreateFromPacket can delete the frame, which a plain pointer would not
    // reveal. A frame that failed but survived is still returned, without being registered here.
    QPointer<CMyBrowserFrame> frame = new CMyBrowserFrame();
    const bool made = frame->CreateFromPacket(packet);
    if (!frame)
        return nullptr;   // it took itself down while failing
    if (made)
        Register(frame);   // it registers itself; a second time changes nothing
    return frame;
}

CMyBrowserFrame* FrameRegistry::MainPage(const QString& title) {
    OTIDE_ASSERT_UI_THREAD();
    if (CMyBrowserFrame* main = FirstOfKind(Tp(FrameKind::MainPage))) {
        // Only a prepared page is shown here, and only once; a main page already in use is
        // returned as it is, hidden or not.
        if (main == m_preparedMain) {
            m_preparedMain = nullptr;
            main->update();
            ShowWindowCmd(main, ShowCmd::Show);
        }
        return main;
    }
    QPointer<CMyBrowserFrame> frame = MakeMainPage(title);
    if (frame) {
        frame->update();
        ShowWindowCmd(frame, ShowCmd::Show);
    }
    return frame.data();
}

void FrameRegistry::PrepareMainPage(const QString& title) {
    OTIDE_ASSERT_UI_THREAD();
    // With a main page already there, m_preparedMain stays as it was, so that page is not taken
    // for a prepared one.
    if (!FirstOfKind(Tp(FrameKind::MainPage)))
        m_preparedMain = MakeMainPage(title);
}

CMyBrowserFrame* FrameRegistry::MakeMainPage(const QString& title) {
    CPacket packet(0);
    packet.AddValue("DLGTIT", title);
    packet.AddValue("URL", Settings::MainPageUrl());
    packet.AddInt("WW", int(Settings::Read(Settings::Key::MainPageWidth)));
    packet.AddInt("HH", int(Settings::Read(Settings::Key::MainPageHeight)));
    packet.AddInt("TP", Tp(FrameKind::MainPage));
    return Open(packet);
}
