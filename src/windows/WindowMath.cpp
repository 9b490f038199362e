/*
 * Computes where page windows and their companions go, and the small texts around them, from a
 * packet, a work area and stored profile entries. The placement functions return rectangles and
 * move nothing; the caller applies them. Profile access comes in as a reader function, so the same
 * arithmetic can run on other values than the stored ones. Rectangles are built as left, top, left
 * plus width, top plus height.
 */
#include "windows/WindowMath.h"
#include "windows/FrameKind.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"

#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/Platform.h"
#include "widgets/Entrance.h"


ProfileIntReader RealProfileReader() {
    return [](const QString& section, const QString& entry, int def) {
        return Profile::GetInt(section, entry, def);
    };
}

QString ResolvePageUrl(const QString& address) {
    if (address.startsWith(QLatin1String("http"), Qt::CaseSensitive))
        return address;
    // Joined without a separator: the base address or the relative part has to bring the slash.
    return Settings::WebBaseUrl() + address;
}

QString JSRecvScript(const CPacket& packet) {
    // Nothing is escaped here; the text must already be fit for a double-quoted script string when
    // GetScriptText returns it.
    return QStringLiteral("JSRecv(\"") + packet.GetScriptText() + QStringLiteral("\")");
}

QString ProfileSectionForKind(int kind) {
    const char* section = TraitsOf(kind).profileSection;
    return section ? QString::fromLatin1(section) : QString();
}

FramePlacement ComputeFramePlacement(const CPacket& packet, const WinRect& work,
                                     const ProfileIntReader& profile) {
    FramePlacement out;
    // A value without a row stays in out.kind as it came; only its traits are those of kOtherKind.
    out.kind = packet.GetInt("TP", Tp(FrameKind::Ordinary));
    out.border = 0x404040;
    if (packet.Contains("BORDERCOLOR"))
        out.border = static_cast<unsigned>(packet.GetInt("BORDERCOLOR", 0));

    // Size is read before position because the default corner depends on it: in a work area ending
    // at 1920, 1040 an empty packet gives 1520, 440.
    int w = packet.GetInt("WW", 400);
    int h = packet.GetInt("HH", 600);
    int x = packet.GetInt("XX", work.right - w);
    int y = packet.GetInt("YY", work.bottom - h);

    const FrameKindTraits& traits = TraitsOf(out.kind);
    const QString section = ProfileSectionForKind(out.kind);
    if (traits.place == FramePlace::ProfileOverPacket) {
        // Each entry falls back on its own, so a profile holding only XX still takes the other
        // three from the packet.
        x = profile(section, "XX", x);
        y = profile(section, "YY", y);
        w = profile(section, "WW", w);
        h = profile(section, "HH", h);
    } else if (traits.place == FramePlace::ProfileOnly) {
        x = profile(section, "XX", 0);
        y = profile(section, "YY", 0);
        w = profile(section, "WW", kProfileOnlyDefault.width);
        h = profile(section, "HH", kProfileOnlyDefault.height);
    }
    // A place on another monitor or below the work area falls back to the default corner.
    if (x < 0 || y < 0 || y > work.bottom) {
        // The size is reset along with the place: XX -5 with WW 800 opens as 400 x 600 in the
        // corner, not 800 wide.
        w = 400;
        h = 600;
        x = work.right - w;
        y = work.bottom - h;
    }
    out.rect = {x, y, x + w, y + h};
    return out;
}

FramePlacement ComputeFramePlacement(const CPacket& packet, const WinRect& work) {
    return ComputeFramePlacement(packet, work, RealProfileReader());
}

WinRect FrameRegion(int width, int height, int xgap, int ygap) {
    // The inset applies on both sides, and the result is relative to the window's own top left
    // corner, not the screen.
    const int x = Metrics::kCxFrame + xgap;
    const int y = Metrics::kCyFrame + ygap;
    return {x, y, width - x, height - y};
}

void FrameMinimumSize(int kind, const CPacket& packet, int& width, int& height) {
    if (TraitsOf(kind).minimumFromPacket) {
        width = packet.GetInt("LMIW", kPacketMinimumDefault.width);
        height = packet.GetInt("LMIH", kPacketMinimumDefault.height);
    } else {
        width = kFixedMinimum.width;
        height = kFixedMinimum.height;
    }
}

void FillGeometryAnswer(CPacket& packet, const WinRect& frame) {
    packet.SetInt("XX", frame.left);
    packet.SetInt("YY", frame.top);
    packet.SetInt("WW", frame.width());
    packet.SetInt("HH", frame.height());
    packet.SetInt("CYCAPTION", Metrics::kCyCaption);
    packet.SetInt("CXFRAME", Metrics::kCxFrame);
    packet.SetInt("CYFRAME", Metrics::kCyFrame);
    packet.SetInt("CXBORDER", Metrics::kCxBorder);
    packet.SetInt("CYBORDER", Metrics::kCyBorder);
}

WinRect GeometryMoveTarget(const CPacket& packet, const WinRect& current, const WinRect& work) {
    int x, y, w, h;
    if (packet.GetInt("LOGOUT", 0) == 1) {
        x = packet.GetInt("XX", work.right - 400);
        y = packet.GetInt("YY", work.bottom - 600);
        w = packet.GetInt("WW", 400);
        h = packet.GetInt("HH", 600);
    } else {
        // Missing entries keep the current value, so a packet with only XX moves the window
        // sideways and leaves its size alone.
        x = packet.GetInt("XX", current.left);
        y = packet.GetInt("YY", current.top);
        w = packet.GetInt("WW", current.width());
        h = packet.GetInt("HH", current.height());
    }
    return {x, y, x + w, y + h};
}

SideWindowPlacement ViewSideWindow(const WinRect& frame, const WinRect& work) {
    WinRect r = frame;
    // The side window starts kCxFrame left of the frame's right edge, so the two sizing borders
    // overlap instead of standing side by side.
    WinRect s = r.moved(r.right - Metrics::kCxFrame - r.left, 0);
    if (s.right > work.right) {
        const int over = s.right - work.right;
        r = r.moved(-over, 0);
        s = s.moved(-over, 0);
    }
    // The frame is to move only if its shifted left edge is still inside the work area; otherwise
    // it stays, while the side window keeps its shifted place. Without an overrun r is simply the
    // frame's present rectangle.
    return {s, r, r.left >= work.left};
}

SideWindowPlacement PopupSideWindow(const WinRect& popup, const WinRect& work) {
    WinRect r = popup;
    // One unit is left between the two. With a pop-up from 1500 to 1720 and a work area ending at
    // 1920, the side window would span 1721 to 1941; both go back 21, to 1479 and 1700.
    WinRect s = r.moved(r.right + 1 - r.left, 0);
    bool move = false;
    if (s.right > work.right) {
        const int over = s.right - work.right;
        r = r.moved(-over, 0);
        s = s.moved(-over, 0);
        move = true;
    }
    return {s, r, move};
}

bool FollowOpenerRect(const WinRect& opener, const WinRect& self, const WinRect& desktop, WinRect& out) {
    const int left = opener.right - Metrics::kCxFrame;
    const int top = opener.top;
    const WinRect next{left, top, left + self.width(), top + self.height()};
    // Only the lower right corner is tested. On false, out is left untouched and the window should
    // stay where it is.
    if (!desktop.contains(next.right, next.bottom))
        return false;
    out = next;
    return true;
}

PopupPlacement ComputePopupPlacement(const CPacket& packet, int kind, const WinRect& work,
                                     const ProfileIntReader& profile) {
    int w = packet.GetInt("WW", 220);
    int h = packet.GetInt("HH", 180);
    int x = packet.GetInt("XX", work.right - w);
    int y = packet.GetInt("YY", work.bottom - h);
    // Of the pop-ups only the chat kind remembers its place.
    if (IsKind(kind, FrameKind::Chat)) {
        const QString section = ProfileSectionForKind(kind);
        // The packet's values serve as defaults here, so a chat pop-up without stored entries
        // opens where the packet says.
        x = profile(section, "XX", x);
        y = profile(section, "YY", y);
        w = profile(section, "WW", w);
        h = profile(section, "HH", h);
    }
    PopupPlacement out;
    out.final = {x, y, x + w, y + h};
    // The creation rectangle is derived from the final one, so it has to follow the profile step;
    // the caller hands the final one to the entrance.
    out.creation = Entrance::CreationRect(out.final, packet.GetInt("ANIM", 1));
    return out;
}

