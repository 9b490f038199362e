#include "platform/Platform.h"

#include "core/Settings.h"
#include "platform/Dialogs.h"
#include "platform/Log.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QScreen>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <unordered_map>
#include <atomic>

namespace {

std::optional<WinRect> g_workRectOverride;

WinRect ToWinRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

QScreen* Primary() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen()
                                                                        : nullptr;
}

// Without any screen (no GUI application yet) pop-ups are still placed somewhere sensible.
constexpr WinRect kNoScreen{0, 0, 1920, 1080};

QMutex g_storeLock;  // one shared store; QSettings objects are not thread-safe

// The file of QSettings("oTide", "Orvalis"), opened by name so that its path is checked before
// QSettings reads it (and so that no other file is read as a fallback).
QString StorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/oTide/Orvalis.conf");
}

// The file may be read and written: missing or regular. A FIFO or device in its place would
// hang the read; then the store lives in memory for this run.
bool StoreFileUsable() { return Settings::IsRegularOrMissing(StorePath()); }

QSettings& Store() {
    static QSettings* settings = [] {
        const QString path = StorePath();
        if (StoreFileUsable())
            return new QSettings(path, QSettings::IniFormat);
        qCWarning(lcSettings, "profile %s is not a regular file: it is not read, changes last for this run",
                  QFile::encodeName(path).constData());
        return new QSettings(QString(), QSettings::IniFormat);   // no file: memory only
    }();
    return *settings;
}

QVariant Read(const QString& section, const QString& entry) {
    QMutexLocker locker(&g_storeLock);
    QSettings& s = Store();
    if (StoreFileUsable())
        s.sync();  // see writes of other instances of the client
    s.beginGroup(section);
    QVariant v = s.value(entry);
    s.endGroup();
    return v;
}

// Says once per run that the profile cannot be written (a full disk, a file where its folder
// should be). Posted: the box never opens in the middle of the change that wrote.
void ReportUnsaved(const QString& path) {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    qCWarning(lcSettings, "profile %s could not be written: changes last for this run",
              QFile::encodeName(path).constData());
    const QString text = QStringLiteral("설정을 저장하지 못했습니다.\n%1\n\n바뀐 설정은 프로그램을 끝낼 때까지만 유지됩니다.")
                             .arg(path);
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [text] { Dialogs::Warning(text); }, Qt::QueuedConnection);
}

void Write(const QString& section, const QString& entry, const QVariant& value) {
    bool saved = false;
    {
        QMutexLocker locker(&g_storeLock);
        QSettings& s = Store();
        s.beginGroup(section);
        s.setValue(entry, value);
        s.endGroup();
        // The value stays in the store either way (QSettings keeps what it could not write and
        // tries again at the next sync). The status stays at the first error it met.
        if (StoreFileUsable()) {
            s.sync();
            saved = s.status() != QSettings::AccessError;
        }
    }
    if (!saved)
        ReportUnsaved(StorePath());
}

}  // namespace

WinRect GetScreenWorkRect() {
    if (g_workRectOverride) return *g_workRectOverride;
    QScreen* screen = Primary();
    return screen ? ToWinRect(screen->availableGeometry()) : kNoScreen;
}

void SetScreenWorkRectForTests(std::optional<WinRect> rect) { g_workRectOverride = rect; }

WinRect GetDesktopRect() {
    QScreen* screen = Primary();
    return screen ? ToWinRect(screen->geometry()) : kNoScreen;
}

namespace Profile {

int GetInt(const QString& section, const QString& entry, int def) {
    const QVariant v = Read(section, entry);
    if (!v.isValid()) return def;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : def;
}

void WriteInt(const QString& section, const QString& entry, int value) { Write(section, entry, value); }

QString GetString(const QString& section, const QString& entry, const QString& def) {
    const QVariant v = Read(section, entry);
    return v.isValid() ? v.toString() : def;
}

void WriteString(const QString& section, const QString& entry, const QString& value) {
    Write(section, entry, value);
}

}  // namespace Profile

void ShowWindowCmd(QWidget* w, ShowCmd cmd) {
    if (!w) return;
    switch (cmd) {
    case ShowCmd::Hide: w->hide(); break;
    case ShowCmd::Show: w->show(); break;
    case ShowCmd::ShowNormal: w->showNormal(); break;
    case ShowCmd::Minimize: w->showMinimized(); break;
    case ShowCmd::Maximize: w->showMaximized(); break;
    case ShowCmd::Restore:
        // From minimized back to the state before it (maximized stays maximized).
        if (w->isMinimized()) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
        } else {
            w->showNormal();
        }
        break;
    }
}

void SetForegroundWindow(QWidget* w) {
    if (!w) return;
    w->raise();
    // Alert windows never take the keyboard focus, whatever their page asks.
    if (!w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        w->activateWindow();
}

void BringForward(QWidget* w) {
    if (!w)
        return;
    if (!w->isVisible())
        ShowWindowCmd(w, ShowCmd::Show);
    else if (IsIconic(w))
        ShowWindowCmd(w, ShowCmd::Restore);
    else
        SetForegroundWindow(w);
}

Qt::WindowFlags SelfPlacedWindowFlags() {
    static const bool xwayland = QGuiApplication::platformName() == QLatin1String("xcb") &&
                                 qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    return xwayland ? Qt::X11BypassWindowManagerHint : Qt::WindowFlags();
}

Qt::WindowFlags OverlayWindowFlags() {
    static const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    return xcb ? Qt::X11BypassWindowManagerHint : Qt::WindowFlags();
}

namespace {

xcb_atom_t FrameExtentsAtom(xcb_connection_t* c) {
    static const xcb_atom_t extents = [c] {
        static const char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }();
    return extents;
}

// Qt asks the server where a top-level window is after every report of a move, in case a
// window manager has put it in a frame. An overlay is a child of the root that no window
// manager reparents, so the report itself is exact: it is marked as one Qt takes as it is.
class OverlayReports : public QAbstractNativeEventFilter {
public:
    std::unordered_map<xcb_window_t, QPointer<QWidget>> windows;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (windows.empty() || type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
            return false;
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->event != configure->window || !configure->override_redirect)
            return false;
        const auto it = windows.find(configure->window);
        if (it == windows.end())
            return false;
        // Still the widget's own native window (not one made again under another id).
        if (it->second && it->second->internalWinId() == configure->window &&
            it->second->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            event->response_type |= 0x80;
        else
            windows.erase(it);
        return false;
    }
};

OverlayReports* TheOverlayReports() {
    static OverlayReports* filter = [] {
        auto* f = new OverlayReports;
        QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    return filter;
}

}  // namespace

void SettleOverlayWindow(QWidget* w) {
    if (!w || !w->windowHandle() || !w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(w->winId());
    OverlayReports* reports = TheOverlayReports();
    if (reports->windows.count(id) && reports->windows[id] == w) return;   // settled already
    // With no window manager nobody states the frame, and Qt then walks the window tree in
    // three round trips at every move to find it; saying "none" makes that one.
    if (const xcb_atom_t extents = FrameExtentsAtom(c); extents != XCB_ATOM_NONE) {
        const quint32 none[4] = {0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, extents, XCB_ATOM_CARDINAL, 32, 4, none);
    }
    // Only a window manager's properties tell Qt anything, and none handles this window; its
    // own changes (each step of an entrance's opacity, its title) would each come back as an
    // event to read. Taken from the mask Qt chose, nothing else.
    if (xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)) {
        const uint32_t mask = attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE);
        if (mask != attributes->your_event_mask)
            xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
        free(attributes);
    }
    xcb_flush(c);
    for (auto it = reports->windows.begin(); it != reports->windows.end();)
        it = !it->second || it->second == w ? reports->windows.erase(it) : std::next(it);
    reports->windows[id] = w;
}

void SetTopmost(QWidget* w, bool topmost) {
    if (!w) return;
    if (QWindow* handle = w->windowHandle()) {
        // Changing the widget's flags would re-create (and hide) a native window.
        Qt::WindowFlags flags = w->windowFlags();
        flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
        w->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    }
}

bool IsIconic(const QWidget* w) { return w && w->isMinimized(); }

bool IsZoomed(const QWidget* w) { return w && w->isMaximized(); }

WinRect WindowRect(const QWidget* w) { return w ? ToWinRect(w->frameGeometry()) : WinRect{}; }

void MoveWindow(QWidget* w, const WinRect& r) {
    if (!w) return;
    // The rectangle is the outer frame; the widget's own size excludes any frame.
    const QRect frame = w->frameGeometry();
    const QRect client = w->geometry();
    const int extraW = frame.width() - client.width();
    const int extraH = frame.height() - client.height();
    w->resize(std::max(0, r.width() - extraW), std::max(0, r.height() - extraH));
    w->move(r.left, r.top);
}

void FlashWindow(QWidget* w) {
    if (w && qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::alert(w);
}
