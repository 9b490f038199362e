#pragma once
// Plain arithmetic and rules of the browser windows: placements, page geometry commands,
// side windows, following an opener, the pop-up's entrance steps. No widgets here, so
// tests call them as tables.

#include "core/WinRect.h"
#include <QString>
#include <functional>

class CPacket;

// Reads one integer entry of the per-user profile (section, entry, default).
using ProfileIntReader = std::function<int(const QString& section, const QString& entry, int def)>;
// The real per-user profile.
ProfileIntReader RealProfileReader();

// "http" prefix exact: used as it is; otherwise the web base URL directly followed by the text.
QString ResolvePageUrl(const QString& address);

// The "JSRecv("...")" call that hands a packet to a page.
QString JSRecvScript(const CPacket& packet);

// Profile section of the frame kinds that remember their place (FrameKind.h), or "".
QString ProfileSectionForKind(int kind);

// A frame's placement before the window is made: kinds, profile places, the 400 x 600 correction.
struct FramePlacement { int kind; WinRect rect; unsigned border; };
FramePlacement ComputeFramePlacement(const CPacket& packet, const WinRect& work);
// The same with the profile reads given (tests pass a table).
FramePlacement ComputeFramePlacement(const CPacket& packet, const WinRect& work,
                                     const ProfileIntReader& profile);
// Window region (in window coordinates) for a window of that size with the packet's gaps.
WinRect FrameRegion(int width, int height, int xgap, int ygap);

// Minimum tracking size of a frame: from "LMIW"/"LMIH" for the kinds that take it from the
// packet (FrameKind.h), otherwise the fixed minimum.
void FrameMinimumSize(int kind, const CPacket& packet, int& width, int& height);

// Command 19, a question: the packet gets its frame's place and the fixed metrics.
void FillGeometryAnswer(CPacket& packet, const WinRect& frame);
// Command 19, a move: where the frame goes (current place as defaults; "LOGOUT" 1 gives the
// 400 x 600 bottom-right default against the work area).
WinRect GeometryMoveTarget(const CPacket& packet, const WinRect& current, const WinRect& work);

// Command 20 of a framed page: the side window overlaps the frame's sizing border; both shift
// left by the overflow past the work area's right edge; the frame moves only when its shifted
// left edge stays inside the work area.
struct SideWindowPlacement {
    WinRect side;      // the side window's rectangle
    WinRect owner;     // where the requesting window should be
    bool moveOwner;    // whether the requesting window is moved to owner
};
SideWindowPlacement ViewSideWindow(const WinRect& frame, const WinRect& work);
// Command 20 of a chat pop-up: the side window starts one pixel right of it; only an
// overflow moves the pop-up.
SideWindowPlacement PopupSideWindow(const WinRect& popup, const WinRect& work);

// Where an attached frame goes when its opener moved: false when it stays.
bool FollowOpenerRect(const WinRect& opener, const WinRect& self, const WinRect& desktop, WinRect& out);

// The alert pop-up's resting place and creation rectangle.
struct PopupPlacement {
    WinRect final;
    WinRect creation;
};
PopupPlacement ComputePopupPlacement(const CPacket& packet, int kind, const WinRect& work,
                                     const ProfileIntReader& profile);

