/*
 * Hosts the browser of one frame and stands between the program and the page. Packets for the page
 * may be queued from another thread; a timer on the view's own thread hands them over one at a
 * time, and only while a service page is loaded. Load results and renderer deaths decide between
 * the service's page, a retry and a local page standing in for it. Commands from the page act on
 * the owning frame, which may close or vanish during the call. The queue is shared between threads
 * and touched only under its lock.
 */
#include "windows/BrowserView.h"

#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/Log.h"
#include "platform/PageCommands.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "platform/TimerSet.h"
#include "platform/Trace.h"
#include "windows/BrowserFrame.h"
#include "windows/FrameKind.h"
#include "windows/PageQueue.h"
#include "windows/WindowMath.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>

namespace {
// Some of these numbers also occur in the frame's timers; they do not clash, as the view has a
// TimerSet of its own.
constexpr int kTimerDeliver = 50001;
constexpr int kTimerWatchdog = 50002;
constexpr int kTimerRetry = 50003;
constexpr int kDeliverMs = 100;
constexpr int kWatchdogMs = 5000;

qint64 MonotonicMs() {
    // Started at the first call, so only differences between two readings mean anything. It does
    // not follow changes of the system's clock.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

bool IsWebAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}
}

CMyBrowserView::CMyBrowserView(CMyBrowserFrame* frame)
    : QWidget(frame), m_pFrame(frame) {
    m_timers = new TimerSet([this](int id) { OnTimer(id); }, this);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CMyBrowserView::~CMyBrowserView() {
    m_timers->KillTimer(kTimerDeliver);
    m_timers->KillTimer(kTimerWatchdog);
    m_timers->KillTimer(kTimerRetry);
    for (;;) {
        // Declared outside the locked block, so each packet is destroyed after the lock is
        // released.
        std::unique_ptr<CPacket> packet;
        {
            QMutexLocker lock(&m_queueLock);
            if (m_queue.empty())
                break;
            packet = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
}

TimerSet& CMyBrowserView::Timers() { return *m_timers; }

void CMyBrowserView::Navigate(const QString& address) {
    if (!m_browser)
        return;
    m_browser->LoadURL(ResolvePageUrl(address));
}

void CMyBrowserView::ExecuteScript(const QString& script) {
    // A page of the program's own is no place for what is meant for the service's page.
    if (!ShowsServicePage())
        return;
    OTIDE_TRACE("page_call", script.left(80));
    m_browser->ExecuteJavaScript(script, m_browser->GetURL(), 0);
}

void CMyBrowserView::QueuePacket(std::unique_ptr<CPacket> packet) {
    if (!packet)
        return;
    OTIDE_TRACE("queued", packet->GetText().left(60));
    bool wasEmpty;
    size_t dropped;
    {
        QMutexLocker lock(&m_queueLock);
        // Read under the same lock as the push: only the packet that ends an empty queue has to
        // start the tick, as for later ones it is already running or waits for the browser.
        wasEmpty = m_queue.empty();
        dropped = PageQueue::PushBounded(m_queue, m_queueBytes, std::move(packet));
    }
    if (dropped) {
        static std::atomic<qint64> total{0};
        const qint64 all = total += qint64(dropped);
        qCWarning(lcBridge, "page queue full: dropped the oldest packet (%lld dropped in all)",
                  static_cast<long long>(all));
    }
    if (wasEmpty) {
        // Timers belong to the view's thread, so a call from another thread only posts the start
        // there.
        if (QThread::currentThread() == thread())
            ArmDelivery();
        else
            QMetaObject::invokeMethod(this, [this] { ArmDelivery(); }, Qt::QueuedConnection);
    }
}

// The delivery tick runs only while packets wait, so an idle page costs no wake-ups. Its
// ticks keep the phase of a tick that had run since the browser came, so a packet waits
// 0..100 ms for the next one as it would with a tick that never stops.
void CMyBrowserView::ArmDelivery() {
    // Without a browser the packets just wait; OnBrowserCreated calls this again for them.
    if (!m_browser || m_timers->IsActive(kTimerDeliver) || QueueSize() == 0)
        return;
    m_timers->SetTimer(kTimerDeliver, kDeliverMs);
    // With 1234 ms since the browser came, 34 ms of the current period have passed, so the first
    // delivery is due in 66 ms. At 1200 or 1201 ms the wait is 100 or 99, and the plain tick is
    // close enough.
    const int wait = kDeliverMs - int(m_tickPhase.elapsed() % kDeliverMs);
    if (wait >= kDeliverMs - 1)
        return;   // on the phase already: the tick just set is the next one
    QTimer::singleShot(wait, this, [this] {
        // The queue may have been emptied during the wait, which stopped the tick; then there is
        // nothing to realign.
        if (!m_timers->IsActive(kTimerDeliver))
            return;
        m_timers->SetTimer(kTimerDeliver, kDeliverMs);   // later ticks from here, on the phase
        DeliverOne();
    });
}

size_t CMyBrowserView::QueueSize() const {
    QMutexLocker lock(&m_queueLock);
    return m_queue.size();
}

void CMyBrowserView::FitBrowser() {
    if (!m_browser)
        return;
    QWidget* w = m_browser->GetWindowHandle();
    if (!w)
        return;
    // One pixel is left free on each side for the edge that paintEvent draws: a view of 800 by 600
    // gives the browser 798 by 598 at (1, 1).
    w->setGeometry(rect().adjusted(1, 1, -1, -1));
}

void CMyBrowserView::ClosePage(std::function<void()> done) {
    QWidget* page = m_browser ? m_browser->GetWindowHandle() : nullptr;
    if (!page) {
        done();
        return;
    }
    // The end of the page's widget is the sign that its close is complete. It is connected before
    // the close starts, so it cannot be missed, and with the view as context, so done is not
    // called once the view is gone.
    connect(page, &QObject::destroyed, this, [done = std::move(done)] { done(); });
    m_browser->CloseBrowser(false);
}

void CMyBrowserView::SetCovered(bool covered) {
    // Remembered even without a browser; OnBrowserCreated passes it on to the one that comes
    // later.
    m_covered = covered;
    if (m_browser)
        m_browser->SetCovered(covered);
}

void CMyBrowserView::OnBrowserCreated(int, BrowserRef browser) {
    m_browser = std::move(browser);
    if (!m_browser)
        return;
    if (m_covered)
        m_browser->SetCovered(true);
    m_browser->DisableDrop();
    // The phase starts before ArmDelivery, which measures its wait from it.
    m_tickPhase.start();
    ArmDelivery();
    m_timers->SetTimer(kTimerWatchdog, kWatchdogMs);
    FitBrowser();
}

void CMyBrowserView::OnTimer(int id) {
    if (id == kTimerWatchdog) {
        m_timers->KillTimer(kTimerWatchdog);
        // A page still loading after five seconds is reloaded and watched for another five. The
        // first tick that finds it loaded ends the watch.
        if (m_browser && m_browser->IsLoading()) {
            m_browser->Reload();
            m_timers->SetTimer(kTimerWatchdog, kWatchdogMs);
        }
    } else if (id == kTimerDeliver) {
        DeliverOne();
    } else if (id == kTimerRetry) {
        m_timers->KillTimer(kTimerRetry);
        // Only while the page for the unreachable address still stands in.
        if (m_browser && m_browser->ShowsLocalPage() && IsWebAddress(m_address))
            m_browser->LoadURL(m_address);
    }
}

QString CMyBrowserView::ServiceAddress() const {
    if (IsWebAddress(m_address))
        return m_address;
    // Before any load has ended m_address may be empty, so the browser's current address is tried;
    // the result is empty if neither is a web address.
    const QString current = m_browser ? m_browser->GetURL() : QString();
    return IsWebAddress(current) ? current : QString();
}

void CMyBrowserView::OnLoadEnded(PageLoadEnd end, const QString& url) {
    if (!m_browser || Closing())
        return;
    if (end == PageLoadEnd::Loaded) {
        // The program's page, or a blank one a closing page leaves for, is no service document.
        const bool service = !m_browser->ShowsLocalPage() && IsWebAddress(url);
        if (service) {
            m_address = url;
            // A success ends the series of retries, so the next failure starts with the first
            // delay again.
            m_backoff.Reset();
            m_timers->KillTimer(kTimerRetry);
        }
        m_version.NewDocument(!service);
        TryVersionCall();
    } else if (end == PageLoadEnd::Unreachable) {
        if (IsWebAddress(url))
            m_address = url;
        OTIDE_TRACE("local_page", QStringLiteral("unreachable ") + m_address);
        m_browser->ShowLocalPage(LocalPages::Unreachable(m_address));
        // A retry that fails again keeps the schedule it was part of.
        if (!m_timers->IsActive(kTimerRetry))
            m_timers->SetTimer(kTimerRetry, m_backoff.Next());
    }
}

void CMyBrowserView::OnRendererGone(bool abnormal) {
    if (!abnormal || !m_browser || Closing())
        return;
    // The death record decides by time whether a reload is worth trying; otherwise a local page is
    // shown, so a page that keeps dying is not reloaded without end.
    if (m_deaths.OnDeath(MonotonicMs()) == RendererDeaths::Action::Reload) {
        OTIDE_TRACE("page_reload", QStringLiteral("renderer gone"));
        m_browser->Reload();
        return;
    }
    OTIDE_TRACE("local_page", QStringLiteral("renderer gone"));
    // A pending retry would see the local page and load the address again, replacing the page
    // shown here.
    m_timers->KillTimer(kTimerRetry);
    m_browser->ShowLocalPage(LocalPages::RendererDied(ServiceAddress(), m_deaths.Recent()));
}

void CMyBrowserView::StartVersionCalls() {
    m_version.Start();
    TryVersionCall();
}

void CMyBrowserView::TryVersionCall() {
    if (!m_browser || !m_pFrame)
        return;
    // Called from several places, as the frame's showing, the end of a load and the start of the
    // calls can come in any order; whichever comes last finds all conditions met.
    const bool ready = ShowsServicePage() && m_browser->HasDocument() && !m_browser->IsLoading();
    if (m_version.Take(m_pFrame->isVisible(), ready))
        ExecuteScript(QStringLiteral("JSVerCheck('1.5')"));
}

void CMyBrowserView::DeliverOne() {
    if (QueueSize() == 0) {
        m_timers->KillTimer(kTimerDeliver);
        return;
    }
    // Held while the page loads or the program's own page stands in for it.
    if (!m_browser || m_browser->IsLoading() || m_browser->ShowsLocalPage())
        return;
    std::unique_ptr<CPacket> packet;
    bool drained = false;
    {
        QMutexLocker lock(&m_queueLock);
        if (m_queue.empty())
            return;
        packet = PageQueue::PopFront(m_queue, m_queueBytes);
        drained = m_queue.empty();
    }
    if (drained)
        m_timers->KillTimer(kTimerDeliver);
    ExecuteScript(JSRecvScript(*packet));
}

void CMyBrowserView::OnPagePacket(std::unique_ptr<CPacket> packet) {
    if (!packet)
        return;
    OTIDE_TRACE("page_packet", packet->GetText().left(80));
    PageCommands::HandlePagePacket(*this, *packet);
}

QWidget* CMyBrowserView::CommandWindow() { return m_pFrame; }

PacketOrigin CMyBrowserView::HostOrigin() { return PacketOrigin::FromWindow(m_pFrame); }

void CMyBrowserView::CloseCommand(const CPacket& packet) {
    CMyBrowserFrame* frame = m_pFrame;
    const int hide = packet.GetInt("HIDE", 0);
    // HIDE 1 hides this window and 2 asks the main window to close. With other values the frame's
    // kind decides: some kinds only hide, the others really close.
    if (hide == 1) {
        ShowWindowCmd(frame, ShowCmd::Hide);
    } else if (hide == 2) {
        if (IMainWindow* main = App::MainWnd())
            main->PostClose();
    } else if (TraitsOf(frame->FrameTp()).closeHides) {
        ShowWindowCmd(frame, ShowCmd::Hide);
    } else {
        frame->close();
    }
}

void CMyBrowserView::OpacityCommand(const CPacket& packet) {
    m_pFrame->SetOpacity(packet.GetInt("V", 0));
}

void CMyBrowserView::AttachCommand(const CPacket& packet) {
    m_pFrame->SetAttached(packet.GetInt("V", 0) != 0);
}

void CMyBrowserView::GeometryCommand(const CPacket& packet) {
    const WinRect r = WindowRect(m_pFrame);
    // A positive CALL asks for the geometry: the request itself is copied, filled in and queued as
    // the answer, and nothing moves. Otherwise the packet is a move.
    if (packet.GetInt("CALL", 0) > 0) {
        auto answer = std::make_unique<CPacket>(packet.GetText());
        FillGeometryAnswer(*answer, r);
        QueuePacket(std::move(answer));
        return;
    }
    MoveWindow(m_pFrame, GeometryMoveTarget(packet, r, GetScreenWorkRect()));
}

void CMyBrowserView::SideWindowCommand(const CPacket& packet) {
    CMyBrowserFrame* frame = m_pFrame;
    CPacket copy(packet.GetText());
    IMainWindow* main = App::MainWnd();
    // Only a kind with side windows, or a request for the side kind, gets a computed place. Any
    // other packet goes on unchanged, marked as a page's command.
    if (!TraitsOf(frame->FrameTp()).sideWindow && !IsKind(copy.GetInt("TP", 0), FrameKind::Side)) {
        if (main)
            main->OnPacket(copy, PacketOrigin::PageCommand());
        return;
    }
    copy.SetValue("DLGTIT", frame->windowTitle() + QStringLiteral(",s"));
    const SideWindowPlacement place = ViewSideWindow(WindowRect(frame), GetScreenWorkRect());
    copy.SetInt("XX", place.side.left);
    copy.SetInt("YY", place.side.top);
    copy.SetInt("WW", place.side.width());
    copy.SetInt("HH", place.side.height());
    // The main window's handling may delete this frame, and the view with it, so the guard is
    // checked before either is touched again.
    QPointer<CMyBrowserFrame> guard(frame);
    if (main)
        main->OnPacket(copy, PacketOrigin::FromWindow(frame));
    if (!guard)
        return;
    if (place.moveOwner)
        MoveWindow(frame, place.owner);
    frame->FitView();
}

void CMyBrowserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitBrowser();
}

void CMyBrowserView::paintEvent(QPaintEvent*) {
    // A light grey edge around the page; the browser covers the rest.
    QPainter painter(this);
    QPen pen(QColor(200, 200, 200));
    pen.setWidth(2);
    painter.setPen(pen);
    // The line is two pixels wide and the browser starts one pixel in, so only the outer part of
    // it stays visible.
    const int r = width() - 1, b = height() - 1;
    const QPoint points[] = {{1, 1}, {r, 1}, {r, b}, {1, b}, {1, 1}};
    painter.drawPolyline(points, 5);
}

bool CMyBrowserView::OnPageCloseRequested() {
    if (Closing() || !m_pFrame)
        return false;
    // window.close(): the frame goes as with the page's close command (the main page window
    // hides), after the page's signal has returned.
    QPointer<CMyBrowserFrame> frame(m_pFrame);
    QMetaObject::invokeMethod(this, [frame] {
        if (!frame)
            return;
        if (TraitsOf(frame->FrameTp()).closeHides)
            ShowWindowCmd(frame, ShowCmd::Hide);
        else
            frame->close();
    }, Qt::QueuedConnection);
    return true;
}

void CMyBrowserView::closeEvent(QCloseEvent* event) {
    // The page may run its unload handlers.
    if (m_browser)
        m_browser->CloseBrowser(false);
    event->accept();
}
