#pragma once
// Small replacements of platform services: work area, system metrics, per-user profile,
// show states. Everything here runs on the UI thread.

#include "core/WinRect.h"
#include <QString>
#include <QtCore/qnamespace.h>
#include <optional>

class QWidget;

// The primary screen's available geometry (right/bottom exclusive). Tests may fix it.
WinRect GetScreenWorkRect();
void SetScreenWorkRectForTests(std::optional<WinRect> rect);
// The whole primary screen (the desktop window's rectangle).
WinRect GetDesktopRect();

// Fixed system metrics of this edition's frameless windows (one place in the code).
namespace Metrics {
inline constexpr int kCyCaption = 23;
inline constexpr int kCxFrame = 4;
inline constexpr int kCyFrame = 4;
inline constexpr int kCxBorder = 1;
inline constexpr int kCyBorder = 1;
}

// Per-user profile: the file of QSettings("oTide", "Orvalis"); every write is synced at once,
// so a crash right after a change loses nothing. A write that cannot be saved keeps its value
// for the run and is said once in a message box. A file that is not a regular file is not read.
namespace Profile {
int GetInt(const QString& section, const QString& entry, int def);
void WriteInt(const QString& section, const QString& entry, int value);
QString GetString(const QString& section, const QString& entry, const QString& def);
void WriteString(const QString& section, const QString& entry, const QString& value);
}

// Show states and z-order of top-level widgets, as the design names them.
enum class ShowCmd { Hide, Show, ShowNormal, Minimize, Maximize, Restore };
void ShowWindowCmd(QWidget* w, ShowCmd cmd);
void SetForegroundWindow(QWidget* w);     // raise + activate (only raise: a window that takes no focus)
// Not visible: show; minimized: restore; otherwise bring it to the foreground.
void BringForward(QWidget* w);
// Window flags a window that places and moves itself needs on this display: none on X11; on
// XWayland a window the compositor's own X window manager leaves alone, because that manager
// places utility windows itself and ignores their moves.
Qt::WindowFlags SelfPlacedWindowFlags();
// Window flags a topmost window that places itself and never takes the focus (a notification)
// needs to be on screen the moment it is given its region or moved: on X11 one no window manager
// frames, whose shape and place are the server's at once, not after the manager's round trip.
// Such a window stays over the managed ones by raising itself.
Qt::WindowFlags OverlayWindowFlags();
// For a native window shown with OverlayWindowFlags (X11; no-op otherwise), the X traffic
// nobody needs: it states that the window has no frame, has the server's reports of its place
// taken as they come, and is sent no report of its own properties' changes.
void SettleOverlayWindow(QWidget* w);
void SetTopmost(QWidget* w, bool topmost); // through QWindow, so the window is not re-created
bool IsIconic(const QWidget* w);
bool IsZoomed(const QWidget* w);
WinRect WindowRect(const QWidget* w);      // frame geometry in screen pixels
void MoveWindow(QWidget* w, const WinRect& r);
void FlashWindow(QWidget* w);              // QApplication::alert
