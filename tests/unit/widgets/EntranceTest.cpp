/*
 * Pins the arithmetic of a small window's entrance: opacity, start, position at a step, and the
 * delay before closing. A step and a step count become a percentage, which becomes an opacity
 * byte; for the sliding kinds the same pair also gives a position between start and rest. Kind 2
 * rises, kind 3 comes in from the right, and the other numbers tried here fade in place. Creation,
 * start and step positions have to agree, or the window would jump as its entrance begins.
 */
#include "widgets/Entrance.h"

#include <gtest/gtest.h>

namespace {

const WinRect kFinal{1700, 880, 1920, 1040};   // 220 x 160 in a 1920 x 1040 work area

TEST(Entrance, DefaultFadeGivesTheKnownOpacityBytes) {
    EXPECT_EQ(Entrance::OpacityByte(1), 51);   // the first tick asks for 1 percent
    // The percentage is raised to at least 20 and then scaled as percent * 255 / 100 in integers,
    // so steps 1 and 2 (10 and 20 percent) both give 51. Step 3 gives 30 * 255 / 100 = 76.5, cut
    // to 76.
    const int expected[10] = {51, 51, 76, 102, 127, 153, 178, 204, 229, 255};
    for (int step = 1; step <= 10; ++step)
        EXPECT_EQ(Entrance::OpacityByte(Entrance::StepPercent(step, 10)), expected[step - 1]) << "step " << step;
}

// The cases lie on both sides of the limits: 19 and 20 share a byte, and 21 is the first to rise,
// 21 * 255 / 100 = 53. Above 100 the byte stays 255.
TEST(Entrance, OpacityByteClampsAndTruncates) {
    const struct { int percent, byte; } cases[] = {
        {-5, 51}, {1, 51}, {19, 51}, {20, 51}, {21, 53}, {50, 127}, {99, 252}, {100, 255}, {150, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Entrance::OpacityByte(c.percent), c.byte) << c.percent;
}

// A count below 1 is taken as 1, which avoids a division by zero. The result is not capped: 12 of
// 10 gives 120, and OpacityByte is what limits it.
TEST(Entrance, StepPercentTruncatesAndTreatsTinyCountsAsOne) {
    const struct { int step, n, percent; } cases[] = {
        {1, 10, 10}, {3, 7, 42}, {2, 3, 66}, {10, 10, 100}, {1, 1, 100},
        {1, 0, 100}, {1, -4, 100}, {12, 10, 120},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Entrance::StepPercent(c.step, c.n), c.percent) << c.step << "/" << c.n;
}

TEST(Entrance, CreatedWhereTheFirstStepShowsIt) {
    // Rising starts one height below, coming in from the right one width to the right; every
    // other kind, unknown ones included, fades in at the resting place.
    const struct { int anim; WinRect created; } cases[] = {
        {1, kFinal},
        {2, {1700, 1040, 1920, 1200}},
        {3, {1920, 880, 2140, 1040}},
        {0, kFinal}, {4, kFinal}, {-1, kFinal}, {99, kFinal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Entrance::CreationRect(kFinal, c.anim), c.created) << c.anim;
        int x = 0, y = 0;
        // StartPosition tells whether a kind moves, so one table covers both sorts: a moving kind
        // must start exactly where CreationRect put it, and the rest must count as kind 1, the
        // fade.
        if (Entrance::StartPosition(kFinal, c.anim, x, y))   // the first tick does not move it
            EXPECT_EQ((WinRect{x, y, x + 220, y + 160}), c.created) << c.anim;
        else
            EXPECT_EQ(Entrance::Kind(c.anim), 1) << c.anim;
    }
    EXPECT_EQ(Entrance::FirstOpacityByte(), 51);
}

TEST(Entrance, StartPositionIsJustOutsideTheRestingPlace) {
    int x = -1, y = -1;
    ASSERT_TRUE(Entrance::StartPosition(kFinal, 2, x, y));
    EXPECT_EQ(x, 1700);
    EXPECT_EQ(y, 1040);
    ASSERT_TRUE(Entrance::StartPosition(kFinal, 3, x, y));
    EXPECT_EQ(x, 1920);
    EXPECT_EQ(y, 880);
    for (int anim : {0, 1, 4}) {
        // Set back to -1 each round, so that x written by a call that returns false would show.
        x = y = -1;
        EXPECT_FALSE(Entrance::StartPosition(kFinal, anim, x, y)) << anim;
        EXPECT_EQ(x, -1);
    }
}

// Rising covers the height of 160 in steps of 16, sliding the width of 220 in steps of 22. Step 10
// therefore lands on 880 and 1700, the corner of kFinal, with nothing left over to correct.
TEST(Entrance, SlidesMoveATenthPerStepAndEndAtRest) {
    for (int step = 1; step <= 10; ++step) {
        int x = 0, y = 0;
        ASSERT_TRUE(Entrance::StepPosition(kFinal, 2, step, 10, x, y));
        EXPECT_EQ(x, 1700);
        EXPECT_EQ(y, 1040 - 16 * step) << step;
        ASSERT_TRUE(Entrance::StepPosition(kFinal, 3, step, 10, x, y));
        EXPECT_EQ(x, 1920 - 22 * step) << step;
        EXPECT_EQ(y, 880);
    }
}

TEST(Entrance, SlideDivisionTruncatesAndOtherKindsDoNotMove) {
    int x = 0, y = 0;
    ASSERT_TRUE(Entrance::StepPosition(kFinal, 2, 1, 3, x, y));
    // The distance already covered is what gets cut: 160 / 3 = 53 gives 987. Cutting the distance
    // still to go, 320 / 3 = 106, would give 986.
    EXPECT_EQ(y, 1040 - 53);   // 160 / 3
    ASSERT_TRUE(Entrance::StepPosition(kFinal, 3, 2, 3, x, y));
    EXPECT_EQ(x, 1920 - 146);  // 440 / 3
    ASSERT_TRUE(Entrance::StepPosition(kFinal, 2, 1, 0, x, y));
    EXPECT_EQ(y, 880);         // no steps: straight to rest
    for (int anim : {0, 1, 4})
        EXPECT_FALSE(Entrance::StepPosition(kFinal, anim, 5, 10, x, y)) << anim;
}

TEST(Entrance, PlaceAtFollowsTheEntranceToANewRestingPlace) {
    // A window whose resting place changes mid-way is where its entrance has it at that step.
    const struct { int anim, step, n; WinRect at; } cases[] = {
        {1, 0, 10, kFinal},
        {2, 0, 10, {1700, 1040, 1920, 1200}},         // not begun: where it was created
        {3, 0, 10, {1920, 880, 2140, 1040}},
        {2, 4, 10, {1700, 976, 1920, 1136}},           // rising, four tenths of the way
        {3, 5, 10, {1810, 880, 2030, 1040}},
        {2, 10, 10, kFinal},                           // the entrance is over: at rest
        {3, 12, 10, kFinal},
        {1, 5, 10, kFinal},                            // a fade never moves
        {4, 3, 10, kFinal},
        {2, 1, 0, kFinal},                             // no steps: at rest after the first
    };
    // Past the end the window must not travel on: step 12 of 10 would otherwise put the slide at
    // 1920 - 264 = 1656, left of its rest at 1700.
    for (const auto& c : cases)
        EXPECT_EQ(Entrance::PlaceAt(kFinal, c.anim, c.step, c.n), c.at) << c.anim << " " << c.step << "/" << c.n;
}

TEST(EntranceSteps, FadeAndSlide) {
    // This one is 180 high, not 160 as kFinal is, so a rising step is 18 pixels.
    const WinRect final{1700, 860, 1920, 1040};
    for (int step = 1; step <= 10; ++step) {
        const Entrance::StepResult fade = Entrance::StepAt(final, 1, step, 10);
        EXPECT_EQ(fade.percent, step * 10);
        EXPECT_EQ(fade.last, step == 10);
        EXPECT_FALSE(fade.moves);

        const Entrance::StepResult rise = Entrance::StepAt(final, 2, step, 10);
        ASSERT_TRUE(rise.moves);
        EXPECT_EQ(rise.x, 1700);
        EXPECT_EQ(rise.y, 1040 - 18 * step);

        const Entrance::StepResult slide = Entrance::StepAt(final, 3, step, 10);
        ASSERT_TRUE(slide.moves);
        EXPECT_EQ(slide.x, 1920 - 22 * step);
        EXPECT_EQ(slide.y, 860);
    }
    // With a count of 1 or less the first step is also the last, and it goes straight to rest at
    // full percentage.
    for (int n : {0, -5, 1}) {
        const Entrance::StepResult once = Entrance::StepAt(final, 2, 1, n);
        EXPECT_TRUE(once.last) << n;
        EXPECT_EQ(once.percent, 100) << n;
        EXPECT_EQ(once.y, 860) << n;
    }
    EXPECT_EQ(Entrance::StepAt(final, 1, 1, 3).percent, 33);
}

TEST(EntranceSteps, CloseDelay) {
    EXPECT_EQ(Entrance::CloseDelayMs(3), 3000);
    EXPECT_EQ(Entrance::CloseDelayMs(0), 0);
    EXPECT_EQ(Entrance::CloseDelayMs(-2), 0);
    // Multiplying this by 1000 would overflow an int, so the result stops at the largest int.
    EXPECT_EQ(Entrance::CloseDelayMs(2147483647), 2147483647);
}

} // namespace
