#pragma once
// Where notifications at the default place rest, so that none hides another: a column up
// from the work area's bottom-right corner, in arrival order.

#include "core/WinRect.h"
#include <QSize>
#include <vector>

namespace NotiStack {

// Pixels between two notifications of the column.
inline constexpr int kGap = 4;

// Resting places for notifications of these sizes, oldest first. The first rests flush with
// the corner; each next one right above the one before, its right edge on the work area's,
// while it fits below the work area's top. From the first that does not fit on, each rests
// where the highest one that fits does, over it (the window order shows the newer): they move
// into the column as the ones below close and the places are computed again.
std::vector<WinRect> Places(const WinRect& work, const std::vector<QSize>& sizes);

}  // namespace NotiStack
