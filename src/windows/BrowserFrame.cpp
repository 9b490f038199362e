/*
 * Runs one page window from its packet to its close. Creation places the window and makes the
 * view; a chain of timers then creates the browser, reloads a page that brought no document and
 * hands over the start URI. A move passes to the attached window through a queued call, and a
 * resize refits the view and recuts the visible region. Closing takes the attached window along
 * and, where a page is live, keeps the hidden frame until that page is gone.
 */
#include "windows/BrowserFrame.h"

#include "browser/ClientApp.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/Platform.h"
#include "platform/TimerSet.h"
#include "platform/WindowCover.h"
#include "widgets/Drawing.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"
#include "windows/WindowMath.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>
#include <QPainter>
#include <QRegion>
#include <atomic>

namespace {
constexpr int kTimerBrowser = 50000;
constexpr int kTimerEmptyPage = 50001;
constexpr int kTimerStartUri = 50002;
// How long a closing page may take for its unload handlers before its window goes anyway.

quint64 NextFrameId() {
    // Ids start at 1, so 0 never names a frame. The counter is atomic, so concurrent callers would
    // still get different ids.
    static std::atomic<quint64> next{1};
    return next++;
}

QColor FromColorRef(unsigned c) {
    // The lowest byte is red and the third is blue, so 0x0000FF becomes (255, 0, 0).
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QRect ToQRect(const WinRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
}

CMyBrowserFrame::CMyBrowserFrame() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_id(NextFrameId()) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The timers are a child of the frame, so the callback's raw this does not outlive it.
    m_timers = new TimerSet([this](int id) { OnTimer(id); }, this);
    ClientApp::PrepareHostWindow(this);
}

CMyBrowserFrame::~CMyBrowserFrame() = default;

TimerSet& CMyBrowserFrame::Timers() { return *m_timers; }

bool CMyBrowserFrame::CreateFromPacket(const CPacket& packet) {
    // The frame keeps its own copy, as the timers and ApplyRegion read the packet long after this
    // call returns.
    m_pPacket = std::make_unique<CPacket>(packet.GetText());
    const FramePlacement place = ComputeFramePlacement(*m_pPacket, GetScreenWorkRect());
    m_nKind = place.kind;
    m_crBorder = place.border;

    int minW = 0, minH = 0;
    FrameMinimumSize(m_nKind, *m_pPacket, minW, minH);
    // The minimum is set before the move, so the placement is already subject to it; a negative
    // minimum counts as none.
    setMinimumSize(qMax(0, minW), qMax(0, minH));
    MoveWindow(this, place.rect);

    m_view = new CMyBrowserView(this);
    FitView();
    m_view->show();

    setWindowTitle(m_pPacket->GetValue("DLGTIT", QString()));
    if (IMainWindow* main = App::MainWnd())
        main->RegisterFrame(this);
    // The browser is created from a timer tick, after this call has returned to the event loop.
    // SendToPage therefore reaches no page yet if called right after creation.
    m_timers->SetTimer(kTimerBrowser, 10);
    return true;
}

void CMyBrowserFrame::Navigate(const QString& address) {
    if (m_view)
        m_view->Navigate(address);
}

void CMyBrowserFrame::SendToPage(const CPacket& packet) {
    if (m_view)
        m_view->ExecuteScript(JSRecvScript(packet));
}

void CMyBrowserFrame::ReloadPage() {
    if (m_view && m_view->Browser())
        m_view->Browser()->Reload();
}

void CMyBrowserFrame::SetOpacity(int percent) {
    // Zero or less becomes 1, so a page cannot make its window wholly invisible this way; 250
    // becomes 100.
    const int p = qBound(1, percent, 100);
    if (p == m_nOpacity)
        return;
    m_nOpacity = p;
    if (p == 100)
        setWindowOpacity(1.0);
    else
        CLayeredWindowHelperST().SetOpacityPercent(this, p);
}

void CMyBrowserFrame::FitView() {
    // The client area: the window less its (cut away) sizing border.
    if (m_view)
        m_view->setGeometry(rect().adjusted(Metrics::kCxFrame, Metrics::kCyFrame,
                                            -Metrics::kCxFrame, -Metrics::kCyFrame));
}

void CMyBrowserFrame::OnTimer(int id) {
    if (id == kTimerBrowser) {
        m_timers->KillTimer(kTimerBrowser);
        // The service's base address serves both when the packet has no URL and when there is no
        // packet.
        const QString url = ResolvePageUrl(m_pPacket ? m_pPacket->GetValue("URL", Settings::WebBaseUrl())
                                                     : Settings::WebBaseUrl());
        if (ClientApp* client = App::Client(); client && m_view)
            client->CreateBrowser(m_view, url, 0, 0, m_view->width(), m_view->height());
        // Two seconds are left for a first document. If there is none by then, the page is
        // reloaded once past the cache, as this timer is not set again.
        m_timers->SetTimer(kTimerEmptyPage, 2000);
    } else if (id == kTimerEmptyPage) {
        m_timers->KillTimer(kTimerEmptyPage);
        if (m_view && m_view->Browser() && !m_view->Browser()->HasDocument())
            m_view->Browser()->ReloadIgnoreCache();
        // This timer is not killed on its tick, unlike the two before it: it repeats every three
        // seconds until the frame closes, so a URI that could not go out yet is tried again.
        m_timers->SetTimer(kTimerStartUri, 3000);
    } else if (id == kTimerStartUri) {
        CPacket& start = App::StartPacket();
        const QString uri = start.GetValue("URI", QString());
        // Kept for a later tick while a page of the program's own stands in for the service's.
        if (uri.isEmpty() || !m_view || !m_view->ShowsServicePage())
            return;
        CPacket p(9000);
        p.SetInt("CMD", 51);
        p.SetValue("URI", uri);
        m_view->ExecuteScript(JSRecvScript(p));
        // Removed from the shared start packet once sent, or the next tick would send the same URI
        // again.
        start.RemoveTag("URI");
    }
}

void CMyBrowserFrame::ApplyRegion() {
    const int xgap = m_pPacket ? m_pPacket->GetInt("XGAP", 1) : 1;
    const int ygap = m_pPacket ? m_pPacket->GetInt("YGAP", 1) : 1;
    const WinRect r = FrameRegion(width(), height(), xgap, ygap);
    if (r.width() <= 0 || r.height() <= 0) {
        // Nothing would be left to show or click; keep the whole window.
        clearMask();
        return;
    }
    setMask(QRegion(ToQRect(r)));
}

void CMyBrowserFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitView();
    // A minimized window's rectangle and region are of no use, so the last normal ones stay.
    if (IsIconic(this))
        return;
    m_rcLast = WindowRect(this);
    ApplyRegion();
}

void CMyBrowserFrame::WatchCover() {
    // OTIDE_DRAW_COVERED=1 keeps drawing pages nobody can see (their timers unthrottled).
    static const bool drawCovered = qEnvironmentVariableIntValue("OTIDE_DRAW_COVERED") == 1;
    if (drawCovered)
        return;
    // The callback holds a guarded pointer, so a report that comes after the frame is gone does
    // nothing.
    QPointer<CMyBrowserFrame> self(this);
    WindowCover::Watch(this, [self](bool covered) {
        if (self && self->m_view)
            self->m_view->SetCovered(covered);
    });
}

bool CMyBrowserFrame::event(QEvent* event) {
    // A native window made again has no watch yet: what it shows counts as uncovered.
    if (event->type() == QEvent::WinIdChange && testAttribute(Qt::WA_WState_Created)) {
        if (m_view)
            m_view->SetCovered(false);
        WatchCover();
    }
    return QWidget::event(event);
}

void CMyBrowserFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    WatchCover();
    // A document that came while the window was hidden gets its version call now.
    if (m_view)
        m_view->TryVersionCall();
}

void CMyBrowserFrame::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    NotifyAttached();
}

void CMyBrowserFrame::AttachTo(QWidget* opener) {
    if (!opener)
        return;
    // The link is kept on both sides: this frame reads the opener's place to follow it, and the
    // opener knows whom to notify and close. A frame has room for one attached window, so a later
    // one replaces the earlier.
    m_hWndOpener = opener;
    m_bAttached = true;
    if (auto* f = qobject_cast<CMyBrowserFrame*>(opener))
        f->m_hWndAttached = this;
    else if (auto* p = qobject_cast<CMyBrowser*>(opener))
        p->SetAttachedWindow(this);
}

void CMyBrowserFrame::NotifyAttached() {
    const WinRect r = WindowRect(this);
    if (auto* attached = qobject_cast<CMyBrowserFrame*>(m_hWndAttached.data())) {
        // The call is queued, and the guard covers an attached window deleted before it runs. That
        // window's own move notifies the next one, so a move passes down a chain step by step.
        QPointer<CMyBrowserFrame> target(attached);
        QMetaObject::invokeMethod(attached, [target] {
            if (target)
                target->OnOpenerMoved();
        }, Qt::QueuedConnection);
    }
    m_rcLast = r;
}

void CMyBrowserFrame::OnOpenerMoved() {
    // SetAttached(false) stops the following here but leaves the opener's link, so the window
    // still closes with its opener.
    if (!m_bAttached || !m_hWndOpener)
        return;
    WinRect next;
    if (!FollowOpenerRect(WindowRect(m_hWndOpener), WindowRect(this), GetDesktopRect(), next))
        return;
    MoveWindow(this, next);
    raise();
}

void CMyBrowserFrame::paintEvent(QPaintEvent*) {
    if (!TraitsOf(m_nKind).paintsBorder)
        return;
    // The band of the sizing border, shown only where the page's gaps uncover it.
    QPainter painter(this);
    QRegion band(rect());
    // Only the ring between the window's edge and the view is filled; the clip keeps the colour
    // off the view's area.
    band -= QRegion(rect().adjusted(Metrics::kCxFrame, Metrics::kCyFrame,
                                    -Metrics::kCxFrame, -Metrics::kCyFrame));
    painter.setClipRegion(band);
    painter.fillRect(rect(), FromColorRef(m_crBorder));
}

void CMyBrowserFrame::closeEvent(QCloseEvent* event) {
    // Accepted every time: a refused close would also stop the program's quit.
    event->accept();
    // A second close, which can come while the page is still unloading, must not save the place or
    // start ClosePage again.
    if (m_bClosed)
        return;
    m_bClosed = true;
    setWindowOpacity(1.0);
    m_nOpacity = 100;
    if (m_hWndAttached)
        QMetaObject::invokeMethod(m_hWndAttached.data(), "close", Qt::QueuedConnection);
    const QString section = ProfileSectionForKind(m_nKind);
    if (!section.isEmpty() && !IsIconic(this)) {
        const WinRect r = WindowRect(this);
        Profile::WriteInt(section, "XX", r.left);
        Profile::WriteInt(section, "YY", r.top);
        Profile::WriteInt(section, "WW", r.width());
        Profile::WriteInt(section, "HH", r.height());
    }
    if (IMainWindow* main = App::MainWnd())
        main->PostUnregisterFrame(m_id);
    m_timers->KillTimer(kTimerBrowser);
    m_timers->KillTimer(kTimerEmptyPage);
    m_timers->KillTimer(kTimerStartUri);
    // Without a live page there is nothing to wait for: delete-on-close is still set, so the frame
    // goes with this event.
    if (!m_view || !m_view->Browser() || !m_view->Browser()->GetWindowHandle()) {
        if (m_view)
            m_view->close();
        return;
    }
    // The window goes now; the frame stays, hidden, until its page has run its unload
    // handlers (briefly), so that what they send still has its window.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<CMyBrowserFrame> self(this);
    m_view->ClosePage([self] {
        if (!self)
            return;
        if (self->m_view)
            self->m_view->close();
        // Delete-on-close was switched off above, so this is what finally frees the frame.
        self->deleteLater();
    });
}
