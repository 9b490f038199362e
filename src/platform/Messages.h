#pragma once
// Window message numbers: the private messages of the main frame and those that peers send
// it over the window bus.

namespace Msg {
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_COPYDATA = 74;
inline constexpr unsigned WM_COMMAND = 0x0111;   // wParam: the command id (low word)
inline constexpr unsigned WM_TRADER_COMMAND = 5025;
inline constexpr unsigned WM_TRADER_REGISTER = 5026;
inline constexpr unsigned WM_BROWSER_CREATED = 33083;
inline constexpr unsigned WM_REGISTER_FRAME = 33168;
inline constexpr unsigned WM_UNREGISTER_FRAME = 33169;
inline constexpr unsigned WM_TRAY_NOTIFY = 33170;
inline constexpr unsigned WM_SHOW_MAIN_PAGE = 33171;
inline constexpr unsigned WM_PACKET = 33172;
inline constexpr unsigned WM_OPENER_MOVED = 33173;
inline constexpr unsigned COPYDATA_PACKET = 33174;
}
