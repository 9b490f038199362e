#include "widgets/NotiStack.h"

namespace NotiStack {

std::vector<WinRect> Places(const WinRect& work, const std::vector<QSize>& sizes)
{
    std::vector<WinRect> places;
    places.reserve(sizes.size());
    // Sizes are bounded by the window (at most a few thousand pixels), so these sums of at most
    // a few dozen of them stay far from overflowing.
    long long bottom = work.bottom;   // of the next place in the column
    bool full = false;
    int lastBottom = work.bottom;     // of the highest place in the column
    for (const QSize& s : sizes) {
        const int w = s.width(), h = s.height();
        if (!full && (places.empty() || bottom - h >= work.top)) {
            // The first one rests at the corner even when it is taller than the work area.
            lastBottom = static_cast<int>(bottom);
            bottom -= h + kGap;
        } else {
            full = true;
        }
        places.push_back({work.right - w, lastBottom - h, work.right, lastBottom});
    }
    return places;
}

}  // namespace NotiStack
