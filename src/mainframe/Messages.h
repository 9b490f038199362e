#pragma once
// The main frame's timer ids, with the message numbers it handles.

#include "platform/Messages.h"

namespace MainTimer {
inline constexpr int TIMER_STARTUP = 50000;
inline constexpr int TIMER_VERCHECK = 50003;
inline constexpr int TIMER_LAUNCH = 50006;
inline constexpr int TIMER_LOGIN = 50008;
inline constexpr int TIMER_KILLTRADER = 50009;
}
