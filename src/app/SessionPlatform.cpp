/*
 * Separates the decision, a pure function of four values, from the step that reads and changes the
 * environment, so the rules can be checked without a real session.
 */
#include "app/SessionPlatform.h"

#include "platform/Log.h"

#include <QtGlobal>

PlatformChoice ChoosePlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
                              const QByteArray& sessionType, const QByteArray& x11Display) {
    if (!qpaPlatform.isEmpty())
        return PlatformChoice::Keep;
    // Either sign is enough: a display name, or a session type such as " Wayland " once trimmed
    // and lowered.
    const bool wayland = !waylandDisplay.isEmpty() || sessionType.trimmed().toLower() == "wayland";
    if (!wayland)
        return PlatformChoice::Keep;
    // With "wayland-0" and DISPLAY ":0" the result is UseXcb; with DISPLAY empty it is NoXWayland.
    return x11Display.isEmpty() ? PlatformChoice::NoXWayland : PlatformChoice::UseXcb;
}

void ApplySessionPlatform() {
    switch (ChoosePlatform(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE"),
                           qgetenv("DISPLAY"))) {
    case PlatformChoice::Keep:
        return;
    case PlatformChoice::UseXcb:
        qputenv("QT_QPA_PLATFORM", "xcb");
        qCWarning(lcApp, "otide: Wayland session: running on XWayland (xcb) so that windows can be placed; "
                         "set QT_QPA_PLATFORM to choose");
        return;
    case PlatformChoice::NoXWayland:
        qCWarning(lcApp, "otide: Wayland session without XWayland (DISPLAY is not set): windows are placed "
                         "by the compositor");
        return;
    }
}
