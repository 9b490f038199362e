#pragma once
// The kinds of page window: the "TP" value a frame (or the alert pop-up) is opened with, and
// in one table what each kind does differently. A new kind is one row of kFrameKinds; a value
// without a row behaves as kOtherKind says. Plain data, no widgets: tests read the table.

enum class FrameKind : int {
    MainPage = 1,   // made by the main frame
    Chat = 2,
    Ordinary = 3,   // also a packet without "TP"
    Side = 4,       // opened beside a chat window by page command 20
    TradingPage = 5,
    Live = 7,
};

constexpr int Tp(FrameKind kind) { return static_cast<int>(kind); }
constexpr bool IsKind(int tp, FrameKind kind) { return tp == Tp(kind); }

// Where a frame's first rectangle comes from.
enum class FramePlace {
    Packet,              // the packet's XX, YY, WW, HH (the work area's corner by default)
    ProfileOverPacket,   // the profile section's entries, with the packet's values as defaults
    ProfileOnly,         // the profile section's entries, with kProfileOnlyDefault as defaults
};

struct FrameSize {
    int width;
    int height;
};

// ProfileOnly kinds open here until they have a stored place: x 0, y 0, 1295 x 800.
inline constexpr FrameSize kProfileOnlyDefault{1295, 800};
// Minimum tracking size: the packet's "LMIW"/"LMIH" (this by default) for the kinds that take
// it from the packet, kFixedMinimum for the others.
inline constexpr FrameSize kPacketMinimumDefault{1295, 760};
inline constexpr FrameSize kFixedMinimum{100, 20};

struct FrameKindTraits {
    FrameKind kind;
    const char* profileSection;   // where its place is read and stored; nullptr: nowhere
    FramePlace place;
    bool minimumFromPacket;     // "LMIW"/"LMIH" instead of kFixedMinimum
    bool closeHides;            // page command 1 and the page's window.close() hide it
    bool sideWindow;            // page command 20 opens a side window beside it
    bool followsWhenAttached;   // host command 20 moves it again when it is attached
    bool reloadedByOpen;        // host command 20 reloads it
    bool closedAsChat;          // host command 25 closes it
    bool tradingRelay;          // host command 45 sends it packets
    bool paintsBorder;          // its sizing-border band is painted in its border colour
};

// clang-format off
inline constexpr FrameKindTraits kFrameKinds[] = {
//   kind                    section  place                           minPkt hides  side   follows reload chat   relay  border
    {FrameKind::MainPage,    nullptr, FramePlace::Packet,             false, true,  false, false,  false, false, false, false},
    {FrameKind::Chat,        "CHAT",  FramePlace::ProfileOverPacket,  false, false, true,  false,  false, true,  false, false},
    {FrameKind::Ordinary,    nullptr, FramePlace::Packet,             false, false, false, true,   false, false, false, false},
    {FrameKind::Side,        nullptr, FramePlace::Packet,             false, false, false, true,   false, false, false, false},
    {FrameKind::TradingPage, "Q7T",   FramePlace::ProfileOnly,        true,  false, false, false,  true,  false, true,  true},
    {FrameKind::Live,        "LIVE",  FramePlace::ProfileOnly,        false, false, false, false,  false, false, false, false},
};
// clang-format on

// A "TP" value without a row: as Ordinary, except that host command 20 re-places only the
// ordinary and side windows it finds attached.
// clang-format off
inline constexpr FrameKindTraits kOtherKind =
    {FrameKind::Ordinary,    nullptr, FramePlace::Packet,             false, false, false, false,  false, false, false, false};
// clang-format on

// The row of a "TP" value; kOtherKind for a value without one.
constexpr const FrameKindTraits& TraitsOf(int tp) {
    for (const FrameKindTraits& row : kFrameKinds)
        if (Tp(row.kind) == tp)
            return row;
    return kOtherKind;
}
constexpr const FrameKindTraits& TraitsOf(FrameKind kind) { return TraitsOf(Tp(kind)); }
