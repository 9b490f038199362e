#include "windows/PopupBrowser.h"

#include "browser/ClientApp.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/PageCommands.h"
#include "platform/PacketOrigin.h"
#include "platform/Platform.h"
#include "platform/Sound.h"
#include "platform/TimerSet.h"
#include "widgets/Drawing.h"
#include "widgets/Entrance.h"
#include "windows/WindowMath.h"

#include <QCloseEvent>
#include <QMetaObject>

namespace {
constexpr int kTimerStart = 10000;
constexpr int kTimerStep = 10002;
constexpr int kTimerClose = 10003;
constexpr int kStepMs = 100;
}

CMyBrowser::CMyBrowser()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                       SelfPlacedWindowFlags()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    m_timers = new TimerSet([this](int id) { OnTimer(id); }, this);
    ClientApp::PrepareHostWindow(this);
}

CMyBrowser::~CMyBrowser() = default;

TimerSet& CMyBrowser::Timers() { return *m_timers; }

bool CMyBrowser::Create(const CPacket* packet) {
    if (packet) {
        m_pPacket = std::make_unique<CPacket>(packet->GetText());
        m_nKind = m_pPacket->GetInt("TP", Tp(FrameKind::Ordinary));
    } else {
        m_nKind = Tp(FrameKind::TradingPage);
        m_pPacket = std::make_unique<CPacket>(QStringLiteral("<PKT><TP>%1</TP></PKT>").arg(m_nKind));
    }
    const PopupPlacement place =
        ComputePopupPlacement(*m_pPacket, m_nKind, GetScreenWorkRect(), RealProfileReader());
    m_rcFinal = place.final;
    setWindowTitle(m_pPacket->GetValue("DLGTIT", QStringLiteral("Pelvor")));
    MoveWindow(this, place.creation);
    // Translucent before it is shown (the window system gets the opacity with the window), so
    // its first frame is the entrance's first step, never an opaque empty box.
    SetOpacityPercent(1);

    // The creation handling: the caption falls back to empty, the entrance starts soon.
    setWindowTitle(m_pPacket->GetValue("DLGTIT", QString()));
    m_timers->SetTimer(kTimerStart, kStepMs);
    return true;
}

void CMyBrowser::SetOpacityPercent(int percent) {
    CLayeredWindowHelperST().SetOpacityPercent(this, percent);
}

void CMyBrowser::OnTimer(int id) {
    switch (id) {
    case kTimerStart:
        m_timers->KillTimer(kTimerStart);
        StartEntrance();
        break;
    case kTimerStep:
        EntranceStep();
        break;
    case kTimerClose:
        m_timers->KillTimer(kTimerClose);
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void CMyBrowser::StartEntrance() {
    const QString url = ResolvePageUrl(m_pPacket->GetValue("URL", Settings::WebBaseUrl()));
    if (ClientApp* client = App::Client())
        client->CreateBrowser(this, url, 0, 0, width(), height());

    const int anim = m_pPacket->GetInt("ANIM", 1);
    SetOpacityPercent(1);
    int x = 0, y = 0;
    if (Entrance::StartPosition(m_rcFinal, anim, x, y))
        move(x, y);
    // On top of the window being typed into, which keeps the keyboard focus (a window manager
    // puts a window shown without activation below it).
    raise();
    if (m_pPacket->GetValue("SOUND", QStringLiteral("ON")) == QLatin1String("ON"))
        Sound::PlayAlert();
    m_timers->SetTimer(kTimerStep, kStepMs);
}

void CMyBrowser::EntranceStep() {
    ++m_nStep;
    const int n = m_pPacket->GetInt("ANIM_TIME", 10);
    const int anim = m_pPacket->GetInt("ANIM", 1);
    const PopupStep step = ComputePopupStep(m_rcFinal, anim, m_nStep, n);
    if (step.last) {
        m_timers->KillTimer(kTimerStep);
        setWindowOpacity(1.0);
        if (anim == 2 || anim == 3) {
            move(m_rcFinal.left, m_rcFinal.top);
            raise();
        }
        const int delay = CloseDelayMs(m_pPacket->GetInt("CLOSESEC", 3));
        if (delay > 0)
            m_timers->SetTimer(kTimerClose, delay);
    }
    SetOpacityPercent(step.percent);
    if (step.moves)
        move(step.x, step.y);
}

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
    if (!TraitsOf(m_nKind).sideWindow) {
        PageCommands::ToHost(packet, PacketOrigin::PageCommand());
        return;
    }
    CPacket copy(packet.GetText());
    copy.SetValue("DLGTIT", windowTitle() + QStringLiteral(",s"));
    const SideWindowPlacement place = PopupSideWindow(WindowRect(this), GetScreenWorkRect());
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
    m_bClosed = true;
    setWindowOpacity(1.0);
    m_timers->KillTimer(kTimerStart);
    m_timers->KillTimer(kTimerStep);
    m_timers->KillTimer(kTimerClose);
    if (IsKind(m_nKind, FrameKind::Chat) && !IsIconic(this)) {
        const WinRect r = WindowRect(this);
        Profile::WriteInt("CHAT", "XX", r.left);
        Profile::WriteInt("CHAT", "YY", r.top);
        Profile::WriteInt("CHAT", "WW", r.width());
        Profile::WriteInt("CHAT", "HH", r.height());
    }
    if (m_hWndAttached)
        QMetaObject::invokeMethod(m_hWndAttached.data(), "close", Qt::QueuedConnection);
    if (m_browser)
        m_browser->CloseBrowser(false);
}
