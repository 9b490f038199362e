#pragma once
// The Qt platform for the session. The program places its own windows (notifications in a
// corner, page-driven moves and sizes, topmost, attached side windows), which a Wayland client
// cannot do, so in a Wayland session it runs on XWayland unless the user chose a platform.

#include <QByteArray>

enum class PlatformChoice {
    Keep,         // not Wayland, or QT_QPA_PLATFORM already set: nothing to do
    UseXcb,       // Wayland with XWayland: set QT_QPA_PLATFORM=xcb
    NoXWayland,   // Wayland without an X display: stays on Wayland
};

PlatformChoice ChoosePlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
                              const QByteArray& sessionType, const QByteArray& x11Display);

// Applies the choice to this process's environment (before the QApplication exists) and says
// once on standard error what it did.
void ApplySessionPlatform();
