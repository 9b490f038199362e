#pragma once
// The entrance arithmetic shared by the notification window and the alert pop-up:
// opacity per step and the slide positions for ANIM 2 (rise) and 3 (from the right).

#include "core/WinRect.h"

namespace Entrance {
// The entrance kind: 2 rises from below, 3 comes in from the right; any other value fades in
// at the resting place (1), so an unknown kind never leaves the window off its place.
int Kind(int anim);
// Where the window is when it first appears: already where the first step shows it (below for
// 2, right for 3, the resting place otherwise), so no frame shows it anywhere else.
WinRect CreationRect(const WinRect& final, int anim);
// Position at the first tick (before step 1): below for 2, right for 3; false = no move.
bool StartPosition(const WinRect& final, int anim, int& x, int& y);
// Opacity byte of the first tick, which the window has from its first mapped frame on.
int FirstOpacityByte();
// Percent of step (1-based) of n: trunc(step * 100.0 / n); n below 1 counts as 1.
int StepPercent(int step, int n);
// Opacity byte for a percent, after the 20..100 clamp: percent * 255 / 100.
int OpacityByte(int percent);
// Position at a step for anim 2 or 3; false for other kinds.
bool StepPosition(const WinRect& final, int anim, int step, int n, int& x, int& y);
// Where the window is after `step` steps of n (0: not begun, where it was created), for a
// window whose resting place changes while it enters or rests.
WinRect PlaceAt(const WinRect& final, int anim, int step, int n);

// One step (1-based) of n: whether it ends the entrance, the opacity percent, and where the
// window goes (moves is false for a fade).
struct StepResult {
    bool last = false;
    int percent = 0;
    bool moves = false;
    int x = 0, y = 0;
};
StepResult StepAt(const WinRect& final, int anim, int step, int n);
// CLOSESEC seconds as a timer period, saturated; 0 when the window stays.
int CloseDelayMs(int closeSec);
}
