#pragma once
// Whether a top-level window is wholly covered by other windows, as the X server reports it
// (VisibilityNotify), so that what it shows need not be drawn while nobody can see it. Only
// on X11; elsewhere, and under a compositing manager (which has every window unobscured),
// a window is never reported covered. UI thread only.

#include <QtGlobal>
#include <functional>
#include <optional>

class QWidget;

namespace WindowCover {

// What an X event on the window says of it: covered (true), not covered (false), or nothing.
// A fully obscured VisibilityNotify covers; any other visibility state, an expose or a map
// uncovers (an expose means some of it is on screen, whatever was missed before).
std::optional<bool> CoveredAfter(quint8 responseType, quint8 visibilityState);

// Reports the window's covered state on each change, from its native window's next events
// on (called at once with false). The window must exist natively (shown once); the watch ends
// with the widget. Does nothing without an X11 connection.
void Watch(QWidget* window, std::function<void(bool covered)> onChange);

}  // namespace WindowCover
