#include "widgets/NotiWnd.h"
#include "core/BidiText.h"
#include "core/SettingKeys.h"

#include "platform/Platform.h"
#include "platform/ScreenLock.h"
#include "platform/Trace.h"
#include "widgets/Entrance.h"
#include "widgets/EntranceDriver.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QImage>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int kStartMs = 10;   // the entrance begins this soon after creation
constexpr int kExposeWaitMs = 100;   // at most, for the expose of a window given its region back

constexpr int kDefaultWidth = 220;
constexpr int kDefaultHeight = 160;

constexpr int kMargin = 11;
constexpr int kContentTop = 35;
constexpr int kContentBottomGap = 10;
constexpr int kCloseFromRight = 29;
constexpr int kCloseTop = 15;

// Packets come from the network: keep sizes and places where the arithmetic cannot overflow
// and the back buffer stays a sane size.
constexpr int kMaxSide = 4096;
constexpr int kMaxCoord = 1000000;

int g_instances = 0;
unsigned long long g_overlaysShown = 0;   // overlay alerts shown so far, the newest last

// A mask wholly outside the window: nothing of it shows and it takes no input, yet it stays
// mapped (a window made ahead, or kept for a later alert).
QRegion NoVisibleRegion()
{
    return QRegion(-1, -1, 1, 1);
}

Qt::WindowFlags OverFlags()
{
    return Settings::ReadBool(Settings::Key::NotiOver.Name(), Settings::Key::NotiOver.def != 0)
               ? OverlayWindowFlags()
               : Qt::WindowFlags();
}

QFont MakeFont(bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"),
                   QStringLiteral("Noto Sans CJK KR")});
    f.setPixelSize(12);   // 9 pt at 96 dpi
    if (bold)
        f.setWeight(QFont::Bold);
    return f;
}

// What a screen reader sees: a notification named by its title line and described by its
// content (CNotiWnd::Create sets both). The window made ahead, not yet an alert, is invisible.
class NotiAccessible : public QAccessibleWidget {
public:
    explicit NotiAccessible(CNotiWnd* w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (!static_cast<const CNotiWnd*>(widget())->HasAlert())
            s.invisible = true;
        return s;
    }
};

QAccessibleInterface* NotiAccessibleFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("CNotiWnd"))
        if (auto* w = qobject_cast<CNotiWnd*>(object))
            return new NotiAccessible(w);
    return nullptr;
}

} // namespace

CNotiWnd::CNotiWnd()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           SelfPlacedWindowFlags() | OverFlags())
{
    // Never the keyboard focus: an alert arrives while its user types into another program.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);   // paintEvent fills every pixel
    setCursor(Qt::ArrowCursor);
    static const bool accessible = [] {
        QAccessible::installFactory(NotiAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // Into sight as the entrance begins, if the window system never reported the move.
    m_entrance = std::make_unique<EntranceDriver>(
        *this, EntranceDriver::Options{kStartMs, false, [this] { Placed(false); }, [this] { RaiseAtBegin(); }});

    m_btnClose = new CBitButton(QStringLiteral("닫기"), this);
    m_btnClose->LoadBitmap(QStringLiteral(":/res/close.png"));
    connect(m_btnClose, &QPushButton::clicked, this, &CNotiWnd::PostClose);
    m_font = MakeFont(false);
    m_fontBold = MakeFont(true);
}

CNotiWnd::~CNotiWnd()
{
    if (m_pPacket)
        --g_instances;
}

QSize CNotiWnd::DefaultSize()
{
    return {kDefaultWidth, kDefaultHeight};
}

void CNotiWnd::Prepare(const WinRect& place)
{
    if (m_pPacket)
        return;
    // It waits where an alert of the default size and place begins, so that such an alert needs
    // no move, and with it no window manager's round trip.
    const WinRect begin = Entrance::CreationRect(place, 1);
    if (m_waiting) {
        if (pos() != QPoint(begin.left, begin.top))
            move(begin.left, begin.top);   // unseen: the column's next places changed
        return;
    }
    if (windowHandle())
        return;
    // Most alerts are topmost: it waits so, and what another program sent changes that as it
    // shows.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Mapped now, with no visible region (which leaves it no input either) and no opacity, so
    // that an alert costs no map before its first frame: it is only filled and given its region.
    setGeometry(begin.left, begin.top, begin.width(), begin.height());
    setWindowOpacity(0.0);
    winId();
    SettleOverlayWindow(this);
    setMask(NoVisibleRegion());
    show();
    m_waiting = true;
    // The first text drawn in a font loads and rasterises its glyphs; the glyphs are kept for
    // the process, so once is enough.
    static bool warm = false;
    if (warm)
        return;
    warm = true;
    QImage scratch(240, 16, QImage::Format_RGB32);
    QPainter p(&scratch);
    for (const QFont* f : {&m_font, &m_fontBold}) {
        p.setFont(*f);
        p.drawText(0, 12, QStringLiteral("새로운 메시지가 도착했습니다. 0123456789 ABCxyz …"));
    }
}

int CNotiWnd::InstanceCount()
{
    return g_instances;
}

TimerSet& CNotiWnd::Timers()
{
    return m_entrance->Timers();
}

const WinRect& CNotiWnd::FinalRect() const
{
    return m_entrance->FinalRect();
}

int CNotiWnd::Step() const
{
    return m_entrance->Step();
}

bool CNotiWnd::Create(const CPacket& packet)
{
    if (m_pPacket)
        return false;   // one packet per window
    m_pPacket = std::make_unique<CPacket>(packet.GetText());
    ++g_instances;

    const WinRect work = GetScreenWorkRect();
    const int w = std::clamp(packet.GetInt(QStringLiteral("WW"), kDefaultWidth), 1, kMaxSide);
    const int h = std::clamp(packet.GetInt(QStringLiteral("HH"), kDefaultHeight), 1, kMaxSide);
    const int x = std::clamp(packet.GetInt(QStringLiteral("XX"), work.right - w), -kMaxCoord, kMaxCoord);
    const int y = std::clamp(packet.GetInt(QStringLiteral("YY"), work.bottom - h), -kMaxCoord, kMaxCoord);
    const WinRect final{x, y, x + w, y + h};
    // A tag that is there reads the same whatever the default.
    auto given = [&packet](const QString& tag) { return packet.GetInt(tag, 0) == packet.GetInt(tag, 1); };
    m_bDefaultPlace = !given(QStringLiteral("XX")) && !given(QStringLiteral("YY"));
    setAccessibleName(packet.GetValue(QStringLiteral("TIT"), QStringLiteral("새로운 메시지가 도착했습니다.")));
    setAccessibleDescription(packet.GetValue(QStringLiteral("CON"), QString()));

    const WinRect created = Entrance::CreationRect(final, packet.GetInt(QStringLiteral("ANIM"), 1));
    setWindowTitle(packet.GetValue(QStringLiteral("DLGTIT"), QStringLiteral("Pelvor")));
    if (m_waiting && size() != QSize(w, h)) {
        // Made ahead for another size: unmapped, and shown the ordinary way at its place.
        hide();
        clearMask();
        m_waiting = false;
    }
    if (m_waiting)
        m_rcCreated = created;   // moved in when shown
    else
        setGeometry(created.left, created.top, created.width(), created.height());
    // Translucent before it is shown: the window system gets the opacity with the window
    // itself, so the first frame on screen is the entrance's first step, never an opaque one.
    m_layered.SetOpacityPercent(this, 1);

    m_btnClose->move(w - kCloseFromRight, kCloseTop);
    update();

    m_entrance->Arm(packet, final);
    return true;
}

bool CNotiWnd::Overlay() const
{
    return windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

void CNotiWnd::ShowNoActivate(bool topmost)
{
    // What another program sent is no overlay: an ordinary window the window manager stacks
    // with the others, which may go over it. (Where every self-placed window is left alone by
    // the window manager, it stays so.)
    if (!topmost && Overlay() && !SelfPlacedWindowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        if (m_waiting) {
            hide();
            clearMask();
            m_waiting = false;
            setGeometry(m_rcCreated.left, m_rcCreated.top, m_rcCreated.width(), m_rcCreated.height());
        }
        setWindowFlag(Qt::X11BypassWindowManagerHint, false);   // made again, hidden, as shown below
    }
    // The window made ahead waited topmost. Its flags are set only if they change: setting them
    // sets the window manager's hints again, which it answers by redoing the frame before the
    // window shows.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != topmost || !windowHandle())
        SetTopmost(this, topmost);
    bool inPlace = false;
    if (m_waiting) {
        // Already mapped, already translucent: into sight at the entrance's first step. Moved
        // there first if it waited elsewhere; then its region comes back once the window system
        // says where the window now is, so no frame shows it at the old place (a window
        // manager's frame follows the move a moment later).
        m_waiting = false;
        m_placing = true;
        inPlace = geometry().topLeft() == QPoint(m_rcCreated.left, m_rcCreated.top);
        if (!inPlace && Overlay()) {
            move(m_rcCreated.left, m_rcCreated.top);   // no window manager: the server moves it at once
            inPlace = true;
        } else if (!inPlace) {
            m_placedFrom = windowHandle()->position();
            windowHandle()->installEventFilter(this);
            move(m_rcCreated.left, m_rcCreated.top);
        }
    } else {
        show();
        SettleOverlayWindow(this);
    }
    RaiseUnlessLocked();
    if (Overlay())
        m_shownAs = ++g_overlaysShown;
    if (QAccessible::isActive()) {
        // The window made ahead was shown long before, as nothing; now it is this alert.
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    OTIDE_TRACE("noti-shown", m_pPacket ? m_pPacket->GetValue(QStringLiteral("TIT"), QString()) : QString());
    if (inPlace)
        Placed(true);   // nothing for the window system to move: its region back at once
}

void CNotiWnd::RaiseAtBegin()
{
    // A window manager may have put it under the window being typed into as it showed. An
    // overlay nobody else stacks is still where it was raised then, and raising it again would
    // put it over the alerts shown since (in a burst, over every one of them for a moment).
    if (Overlay() && m_shownAs != g_overlaysShown)
        return;
    RaiseUnlessLocked();
}

void CNotiWnd::RaiseUnlessLocked()
{
    // Under every other window while the screen is locked (before it is given its region): a
    // window no window manager stacks would otherwise show over the locker.
    if (ScreenLock::Instance().Locked())
        lower();
    else
        raise();
}

bool CNotiWnd::eventFilter(QObject* watched, QEvent* event)
{
    // Given its region back, the window is on screen once the window system exposes it (a
    // window manager's frame follows the region a moment later); Qt puts its pixels there then.
    if (m_exposing && watched == windowHandle() && event->type() == QEvent::Expose) {
        m_exposing = false;
        if (!m_placing)
            windowHandle()->removeEventFilter(this);
        FirstFrame();
    }
    // The window system's report of the move (a window manager may put it elsewhere than asked,
    // e.g. keep part of it on a screen).
    // A report of where it waited, late from an earlier move, is not this one.
    if (m_placing && watched == windowHandle() && event->type() == QEvent::Move &&
        event->spontaneous() && static_cast<QMoveEvent*>(event)->pos() != m_placedFrom)
        Placed(true);
    return QWidget::eventFilter(watched, event);
}

void CNotiWnd::Placed(bool reported)
{
    if (!m_placing)
        return;
    m_placing = false;
    OTIDE_TRACE(reported ? "noti-placed" : "noti-placed-unreported",
                m_pPacket->GetValue(QStringLiteral("TIT"), QString()));
    if (Overlay()) {
        // No frame follows the region: the server shows the window as it gets it back, and the
        // pixels sent right after it land on screen, with no expose to wait for.
        clearMask();
        repaint();
        return;
    }
    // Drawn first, while it has no region, so that its first frame on screen is the alert's;
    // and drawn now, so that it waits for no other event.
    repaint();
    m_exposing = true;
    windowHandle()->installEventFilter(this);
    clearMask();
    // A window system that sends no expose for a region given back (or a lost one) does not
    // hold up what waits for the first frame.
    QTimer::singleShot(kExposeWaitMs, this, [this] {
        if (m_exposing) {
            m_exposing = false;
            windowHandle()->removeEventFilter(this);
            FirstFrame();
        }
    });
}

void CNotiWnd::FirstFrame()
{
    if (m_painted)
        return;
    m_painted = true;
    OTIDE_TRACE("noti-paint", m_pPacket->GetValue(QStringLiteral("TIT"), QString()));
    emit FirstPainted();
}

void CNotiWnd::MoveTo(const WinRect& final)
{
    if (!m_pPacket || final == m_entrance->FinalRect())
        return;
    const WinRect now = m_entrance->MoveTo(final);
    if (m_waiting)
        m_rcCreated = now;   // made ahead, not shown yet: moved there as it shows
    else
        move(now.left, now.top);
}

void CNotiWnd::PostClose()
{
    // Posted, so a click or tick finishes before the window goes away.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CNotiWnd::paintEvent(QPaintEvent*)
{
    // A paint while the window has no region yet (made ahead, being moved in) is not on screen.
    if (!mask().isEmpty())
        OTIDE_TRACE("noti-paint-unseen", m_pPacket ? m_pPacket->GetValue(QStringLiteral("TIT"), QString()) : QString());
    const int w = width();
    const int h = height();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);

    p.setFont(m_fontBold);
    p.setPen(QPen(QColor(0xCC, 0xCC, 0xCC), 1));
    const QPoint edges[] = {{1, 1}, {w - 1, 1}, {w - 1, h - 1}, {1, h - 1}};
    p.drawPolyline(edges, 4);   // top, right, bottom; the left edge stays open

    const QString title = m_pPacket ? m_pPacket->GetValue(QStringLiteral("TIT"), QStringLiteral("새로운 메시지가 도착했습니다."))
                                    : QString();
    const QRect titleBox(kMargin, kMargin, std::max(0, w - 2 * kMargin), std::max(0, h - kMargin));
    QString oneLine = BidiText::WithoutControls(title);
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.setPen(Qt::black);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               p.fontMetrics().elidedText(oneLine, Qt::ElideRight, titleBox.width()));

    m_rcClick = {kMargin, kContentTop, w - kMargin, h - kContentBottomGap};

    p.setFont(m_font);
    p.setPen(QColor(0x77, 0x77, 0x77));
    const QString content = m_pPacket ? m_pPacket->GetValue(QStringLiteral("CON"), QString()) : QString();
    const QRect box(m_rcClick.left, m_rcClick.top, m_rcClick.width(), m_rcClick.height());
    if (!content.isEmpty() && box.width() > 0 && box.height() > 0)
        DrawContent(p, BidiText::WithoutControls(content), box);
    if (m_pPacket && mask().isEmpty())
        FirstFrame();
}

void CNotiWnd::DrawContent(QPainter& p, const QString& text, const QRect& box) const
{
    const int step = QFontMetrics(m_font).lineSpacing();
    const QStringList lines = NotiContentLines(text, m_font, box.width(), box.height());
    p.save();
    p.setClipRect(box);
    int y = box.top();
    for (const QString& line : lines) {
        p.drawText(QRect(box.left(), y, box.width(), step),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs, line);
        y += step;
    }
    p.restore();
}

void CNotiWnd::closeEvent(QCloseEvent* e)
{
    m_entrance->Stop();
    if (Keepable() && m_keep && m_keep()) {
        // Kept for another alert: no unmap, no destroy, and no map or new back buffer for the next.
        e->ignore();
        BackToWaiting();
        emit Closing();
        return;
    }
    e->accept();
    emit Closing();
}

bool CNotiWnd::Keepable() const
{
    return m_pPacket && !m_waiting && isVisible() && windowHandle() &&
           windowFlags().testFlag(Qt::WindowStaysOnTopHint) && size() == DefaultSize();
}

void CNotiWnd::BackToWaiting()
{
    // Out of sight at once, as a close would take it: no visible region (and with it no
    // input), then no opacity, as the window made ahead waits.
    setMask(NoVisibleRegion());
    setWindowOpacity(0.0);
    if (QAccessible::isActive()) {
        QAccessibleEvent hidden(this, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
    }
    if (m_placing || m_exposing)
        windowHandle()->removeEventFilter(this);
    m_placing = false;
    m_exposing = false;   // its expose, should it come, is no first frame of anything
    m_pPacket.reset();
    --g_instances;
    m_painted = false;
    m_clicked = false;
    m_bDefaultPlace = true;
    m_rcClick = {};
    m_rcCreated = {};
    setWindowTitle(QString());
    setAccessibleName(QString());
    setAccessibleDescription(QString());
    m_waiting = true;
}

void CNotiWnd::mousePressEvent(QMouseEvent* e)
{
    // A left click on the content: the alert has been seen to (and its owner shows where it
    // is followed up).
    const QPoint at = e->position().toPoint();
    if (m_pPacket && !m_clicked && e->button() == Qt::LeftButton && m_rcClick.contains(at.x(), at.y())) {
        m_clicked = true;
        emit ContentClicked();
        PostClose();
    }
    QWidget::mousePressEvent(e);
}
