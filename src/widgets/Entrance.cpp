/*
 * Pure arithmetic: turns a resting rectangle, an entrance kind and a step number into positions,
 * opacities and delays, without state and without touching a window. StepAt joins StepPercent and
 * StepPosition for one tick. PlaceAt gives the position at any moment, using CreationRect before
 * the first step and the resting place from the last one on.
 */
#include "widgets/Entrance.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Entrance {

namespace {
// A step count below 1 would divide by zero or run backwards; one step is the shortest entrance.
int Steps(int n) { return n < 1 ? 1 : n; }
}

int Kind(int anim)
{
    return anim == 2 || anim == 3 ? anim : 1;
}

WinRect CreationRect(const WinRect& final, int anim)
{
    int x = 0, y = 0;
    if (!StartPosition(final, anim, x, y))
        return final;
    return final.moved(x - final.left, y - final.top);
}

int FirstOpacityByte()
{
    // 1 percent is raised to the floor of 20, so the byte is 20 * 255 / 100 = 51.
    return OpacityByte(1);
}

bool StartPosition(const WinRect& final, int anim, int& x, int& y)
{
    switch (Kind(anim)) {
    case 2:
        x = final.left;
        y = final.bottom;
        return true;
    case 3:
        x = final.right;
        y = final.top;
        return true;
    default:
        return false;
    }
}

int StepPercent(int step, int n)
{
    const double p = std::trunc(step * 100.0 / Steps(n));
    // Clamp before the conversion so an absurd step never overflows the int.
    return static_cast<int>(std::clamp(p, -1000000.0, 1000000.0));
}

int OpacityByte(int percent)
{
    return std::clamp(percent, 20, 100) * 255 / 100;
}

bool StepPosition(const WinRect& final, int anim, int step, int n, int& x, int& y)
{
    const long long steps = Steps(n);
    switch (Kind(anim)) {
    case 2:
        x = final.left;
        // Widened before the product, so height times step cannot overflow an int. With bottom
        // 1000, height 160 and step 3 of 10, the top edge is 1000 - 480 / 10 = 952; step 10 gives
        // 840, the resting top.
        y = static_cast<int>(final.bottom - (static_cast<long long>(final.height()) * step) / steps);
        return true;
    case 3:
        x = static_cast<int>(final.right - (static_cast<long long>(final.width()) * step) / steps);
        y = final.top;
        return true;
    default:
        return false;
    }
}

WinRect PlaceAt(const WinRect& final, int anim, int step, int n)
{
    if (step <= 0)
        return CreationRect(final, anim);
    int x = 0, y = 0;
    if (step >= Steps(n) || !StepPosition(final, anim, step, n, x, y))
        return final;
    return final.moved(x - final.left, y - final.top);
}

StepResult StepAt(const WinRect& final, int anim, int step, int n)
{
    StepResult out;
    out.last = step >= Steps(n);
    out.percent = StepPercent(step, n);
    out.moves = StepPosition(final, anim, step, n, out.x, out.y);
    return out;
}

int CloseDelayMs(int closeSec)
{
    if (closeSec <= 0)
        return 0;
    // Tested before multiplying: with a 32-bit int, 2147483 seconds is the most whose milliseconds
    // still fit.
    if (closeSec > INT_MAX / 1000)
        return INT_MAX;
    return closeSec * 1000;
}

} // namespace Entrance
