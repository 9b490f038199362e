#pragma once
// CMyBrowserFrame: the frameless top-level window of one page (main page, chat, side window,
// trading page, live page). Created with new by the main frame; deletes itself when closed.

#include "core/Packet.h"
#include "core/WinRect.h"
#include "windows/FrameKind.h"
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class CMyBrowserView;
class TimerSet;

class CMyBrowserFrame : public QWidget {
    Q_OBJECT
public:
    CMyBrowserFrame();
    ~CMyBrowserFrame() override;

    bool CreateFromPacket(const CPacket& packet);   // registers with the main frame
    void Navigate(const QString& address);
    void SendToPage(const CPacket& packet);         // JSRecv at once, unqueued
    void SetOpacity(int percent);
    void FitView();
    void NotifyAttached();
    void ReloadPage();                              // Reload on the view's browser, if any
    quint64 FrameId() const { return m_id; }        // the registry's handle of this frame
    // Opened from `opener` (a frame or the alert pop-up): follows it when it moves and is the
    // window it takes along when it closes.
    void AttachTo(QWidget* opener);

    CMyBrowserView* View() const { return m_view; }
    int FrameTp() const { return m_nKind; }   // its kind: the "TP" it was opened with
    QWidget* Opener() const { return m_hWndOpener.data(); }
    QWidget* AttachedWindow() const { return m_hWndAttached.data(); }   // closes with it
    // Attached: it follows its opener's moves (page command "attach" switches it).
    bool IsAttached() const { return m_bAttached; }
    void SetAttached(bool on) { m_bAttached = on; }
    const WinRect& LastRect() const { return m_rcLast; }   // its last rectangle, not minimized
    int Opacity() const { return m_nOpacity; }
    TimerSet& Timers();

    // WM_OPENER_MOVED: the window this one is attached to has moved.
    void OnOpenerMoved();

protected:
    void closeEvent(QCloseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void showEvent(QShowEvent*) override;
    bool event(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void WatchCover();
    void OnTimer(int id);
    void ApplyRegion();
    CMyBrowserView* m_view = nullptr;
    int m_nKind = Tp(FrameKind::Ordinary);
    std::unique_ptr<CPacket> m_pPacket;
    QPointer<QWidget> m_hWndOpener;
    QPointer<QWidget> m_hWndAttached;
    bool m_bAttached = false;
    WinRect m_rcLast;
    int m_nOpacity = 100;
    unsigned m_crBorder = 0x404040;
    quint64 m_id;
    TimerSet* m_timers = nullptr;
    bool m_bClosed = false;
};
