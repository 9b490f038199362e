#pragma once
// CMyBrowser: the alert pop-up page (host command 22). Borderless, translucent, never takes
// activation; enters like the notification window and closes itself after CLOSESEC seconds.

#include "browser/Engine.h"
#include "core/Packet.h"
#include "core/WinRect.h"
#include "platform/PageCommands.h"
#include "windows/FrameKind.h"
#include <QPointer>
#include <QWidget>
#include <memory>

class EntranceDriver;
class TimerSet;

class CMyBrowser : public QWidget, public IBrowserHost, public PageCommands::IPageWindow {
    Q_OBJECT
public:
    CMyBrowser();
    ~CMyBrowser() override;
    bool Create(const CPacket* packet);   // hidden; the caller shows it

    void OnBrowserCreated(int browserId, BrowserRef browser) override;
    void OnPagePacket(std::unique_ptr<CPacket> packet) override;
    bool OnPageCloseRequested() override;

    // PageCommands::IPageWindow: the commands act on the pop-up itself.
    PageCommands::WindowKind Kind() const override { return PageCommands::WindowKind::AlertPopup; }
    QWidget* CommandWindow() override { return this; }
    PacketOrigin HostOrigin() override;
    void SideWindowCommand(const CPacket& packet) override;
    // The page's close has begun.
    bool Closing() const override { return m_browser && m_browser->Closing(); }

    int FrameTp() const { return m_nKind; }   // its kind: the "TP" it was opened with
    // The window it takes along when it closes (a frame opened from its page).
    QWidget* AttachedWindow() const { return m_hWndAttached.data(); }
    void SetAttachedWindow(QWidget* window) { m_hWndAttached = window; }
    const WinRect& FinalRect() const;
    int Step() const;
    TimerSet& Timers();
    IBrowser* Browser() const { return m_browser.get(); }

protected:
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void LoadPage();
    QPointer<QWidget> m_hWndAttached;
    int m_nKind = Tp(FrameKind::Ordinary);
    bool m_bClosed = false;   // the window's own close work has run (the page has its life)
    std::unique_ptr<CPacket> m_pPacket;
    BrowserRef m_browser;
    std::unique_ptr<EntranceDriver> m_entrance;
};
