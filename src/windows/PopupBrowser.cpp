/*
 * Runs an alert pop-up from its packet to its close. Create places the window and arms the
 * entrance, whose callback loads the page; the browser arrives later through OnBrowserCreated, and
 * from then on page packets are run as commands on this window. The private copy of the packet
 * supplies kind, place, title and address, so Create has to come before anything that reads them.
 * Closing goes through closeEvent, which does its work once.
 */
#include "windows/PopupBrowser.h"

#include "browser/ClientApp.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/PageCommands.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "widgets/Drawing.h"
#include "widgets/EntranceDriver.h"
#include "windows/WindowMath.h"

#include <QCloseEvent>
#include <QMetaObject>

CMyBrowser::CMyBrowser()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                       SelfPlacedWindowFlags()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // The page loads as the entrance begins; a slide ends raised again.
    m_entrance = std::make_unique<EntranceDriver>(
        *this, EntranceDriver::Options{EntranceDriver::kStepMs, true, [this] { LoadPage(); }, {}});
    ClientApp::PrepareHostWindow(this);
}

// Defined here because the header only forward-declares EntranceDriver, and unique_ptr needs the
// full type to delete it.
CMyBrowser::~CMyBrowser() = default;

const WinRect& CMyBrowser::FinalRect() const { return m_entrance->FinalRect(); }
int CMyBrowser::Step() const { return m_entrance->Step(); }
TimerSet& CMyBrowser::Timers() { return m_entrance->Timers(); }

bool CMyBrowser::Create(const CPacket* packet) {
    if (packet) {
        // A copy, since LoadPage reads the packet again after Create has returned.
        m_pPacket = std::make_unique<CPacket>(packet->GetText());
        m_nKind = m_pPacket->GetInt("TP", Tp(FrameKind::Ordinary));
    } else {
        // Without a packet the pop-up becomes the trading kind, and the other values fall to their
        // defaults.
        m_nKind = Tp(FrameKind::TradingPage);
        m_pPacket = std::make_unique<CPacket>(QStringLiteral("<PKT><TP>%1</TP></PKT>").arg(m_nKind));
    }
    const PopupPlacement place =
        ComputePopupPlacement(*m_pPacket, m_nKind, GetScreenWorkRect(), RealProfileReader());
    setWindowTitle(m_pPacket->GetValue("DLGTIT", QStringLiteral("Pelvor")));
    MoveWindow(this, place.creation);
    // Translucent before it is shown (the window system gets the opacity with the window), so
    // its first frame is the entrance's first step, never an opaque empty box.
    CLayeredWindowHelperST().SetOpacityPercent(this, 1);

    // The creation handling: the caption falls back to empty, the entrance starts soon.
    setWindowTitle(m_pPacket->GetValue("DLGTIT", QString()));
    m_entrance->Arm(*m_pPacket, place.final);
    return true;
}

void CMyBrowser::LoadPage() {
    const QString url = ResolvePageUrl(m_pPacket->GetValue("URL", Settings::WebBaseUrl()));
    if (ClientApp* client = App::Client())
        client->CreateBrowser(this, url, 0, 0, width(), height());
}

// False once closeEvent has run, so that a close the window began itself does not ask for another.
// Otherwise the close is queued and runs from the event loop, not inside this callback.
bool CMyBrowser::OnPageCloseRequested() {
    if (m_bClosed)
        return false;
    // window.close(): the pop-up closes as with its page's close command.
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    return true;
}

void CMyBrowser::OnBrowserCreated(int, BrowserRef browser) {
    m_browser = std::move(browser);
}

void CMyBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes can come before the browser does; they are skipped, and the page is created at the
    // size the window has in LoadPage.
    if (m_browser)
        if (QWidget* w = m_browser->GetWindowHandle())
            w->setGeometry(rect());
}

void CMyBrowser::OnPagePacket(std::unique_ptr<CPacket> packet) {
    if (packet)
        PageCommands::HandlePagePacket(*this, *packet);
}

PacketOrigin CMyBrowser::HostOrigin() { return PacketOrigin::PageCommand(); }

void CMyBrowser::SideWindowCommand(const CPacket& packet) {
    // Kinds that open no side window pass the command on to the host unchanged.
    if (!TraitsOf(m_nKind).sideWindow) {
        PageCommands::ToHost(packet, PacketOrigin::PageCommand());
        return;
    }
    CPacket copy(packet.GetText());
    copy.SetValue("DLGTIT", windowTitle() + QStringLiteral(",s"));
    const SideWindowPlacement place = PopupSideWindow(WindowRect(this), GetScreenWorkRect());
    // The pop-up gives way to the left only when the side window would pass the work area's right
    // edge.
    if (place.moveOwner)
        MoveWindow(this, place.owner);
    copy.SetInt("XX", place.side.left);
    copy.SetInt("YY", place.side.top);
    copy.SetInt("WW", place.side.width());
    copy.SetInt("HH", place.side.height());
    if (IMainWindow* main = App::MainWnd())
        main->OnPacket(copy, PacketOrigin::FromWindow(this));
}

void CMyBrowser::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_bClosed)
        return;
    // Set before the browser is told to close, so a close request coming back from the page finds
    // it and gets false.
    m_bClosed = true;
    setWindowOpacity(1.0);
    m_entrance->Stop();
    // The stored entries are the ones ComputePopupPlacement reads for the next chat pop-up; a
    // minimised window has no useful place to store.
    if (IsKind(m_nKind, FrameKind::Chat) && !IsIconic(this)) {
        const WinRect r = WindowRect(this);
        Profile::WriteInt("CHAT", "XX", r.left);
        Profile::WriteInt("CHAT", "YY", r.top);
        Profile::WriteInt("CHAT", "WW", r.width());
        Profile::WriteInt("CHAT", "HH", r.height());
    }
    // Queued as well; the QPointer is null if the attached window has already been destroyed.
    if (m_hWndAttached)
        QMetaObject::invokeMethod(m_hWndAttached.data(), "close", Qt::QueuedConnection);
    if (m_browser)
        m_browser->CloseBrowser(false);
}
