/*
 * Checks how notification windows are stacked from the bottom right corner of a work area. Places
 * takes the sizes in order and returns one rectangle for each: a column growing upwards with a gap
 * between neighbours, and, once one no longer fits, the rest laid over the highest place reached.
 */
#include "widgets/NotiStack.h"

#include <gtest/gtest.h>

namespace {

const WinRect kWork{0, 0, 1600, 900};
// Some rows below spell the gap out as numbers (736 is 740 - 4), so they hold for a gap of 4 and
// need changing with it.
constexpr int G = NotiStack::kGap;

// In a height of 900 the fifth window has its top at 84; a sixth would need 84 - 164 = -80, so it
// shares the fifth's bottom edge instead. That state lasts: in the height of 400 the 40 high
// window would fit above at 32, yet it goes to 196..236, over the highest place. The first window
// keeps the corner even when it is too tall.
TEST(NotiStack, ColumnUpFromTheCornerThenOverTheHighestPlace) {
    const QSize d{220, 160};
    const struct {
        const char* name;
        WinRect work;
        std::vector<QSize> sizes;
        std::vector<WinRect> places;
    } cases[] = {
        {"none", kWork, {}, {}},
        {"one rests at the corner", kWork, {d}, {{1380, 740, 1600, 900}}},
        {"five fill the column", kWork, {d, d, d, d, d},
         {{1380, 740, 1600, 900},
          {1380, 740 - 160 - G, 1600, 740 - G},
          {1380, 740 - 2 * (160 + G), 1600, 740 - 2 * (160 + G) + 160},
          {1380, 740 - 3 * (160 + G), 1600, 740 - 3 * (160 + G) + 160},
          {1380, 740 - 4 * (160 + G), 1600, 740 - 4 * (160 + G) + 160}}},
        {"the sixth and seventh lie over the fifth", kWork, {d, d, d, d, d, d, d},
         {{1380, 740, 1600, 900},
          {1380, 576, 1600, 736},
          {1380, 412, 1600, 572},
          {1380, 248, 1600, 408},
          {1380, 84, 1600, 244},
          {1380, 84, 1600, 244},
          {1380, 84, 1600, 244}}},
        {"each its own size, right edges on the work area's", kWork, {{300, 100}, {200, 50}, d},
         {{1300, 800, 1600, 900}, {1400, 800 - G - 50, 1600, 800 - G}, {1380, 746 - G - 160, 1600, 746 - G}}},
        {"exactly to the top still fits", {0, 0, 1600, 160 + G + 160}, {d, d, d},
         {{1380, 164, 1600, 324}, {1380, 0, 1600, 160}, {1380, 0, 1600, 160}}},
        {"a taller first one stays at the corner; the next lies over it", {0, 0, 1600, 100}, {d, d},
         {{1380, -60, 1600, 100}, {1380, -60, 1600, 100}}},
        {"a small one after one that did not fit keeps the order", {0, 0, 1600, 400},
         {d, d, d, {220, 40}},
         {{1380, 240, 1600, 400}, {1380, 76, 1600, 236}, {1380, 76, 1600, 236}, {1380, 196, 1600, 236}}},
        {"a work area away from the origin", {100, 50, 900, 650}, {d, d},
         {{680, 490, 900, 650}, {680, 326, 900, 486}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WinRect> got = NotiStack::Places(c.work, c.sizes);
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(got.size(), c.places.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.places[i]) << "place " << i << ": " << got[i].left << "," << got[i].top << ","
                                           << got[i].right << "," << got[i].bottom;
    }
}

// The heights add up to 640 and four gaps to 16, which fits in 900. Comparing tops and bottoms is
// enough, since windows in one column can only be kept apart vertically.
TEST(NotiStack, PlacesInTheColumnNeverOverlap) {
    // Those that fit, of mixed sizes: no two share a pixel, all inside the work area.
    const std::vector<QSize> sizes{{220, 160}, {250, 90}, {220, 160}, {180, 200}, {220, 30}};
    const std::vector<WinRect> got = NotiStack::Places(kWork, sizes);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(got[i].top, kWork.top);
        for (size_t j = i + 1; j < got.size(); ++j)
            EXPECT_TRUE(got[i].bottom <= got[j].top || got[j].bottom <= got[i].top) << i << " " << j;
    }
}

}  // namespace
