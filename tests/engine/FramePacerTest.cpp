/*
 * Checks a frame pacer that, given how long each frame took to draw, decides whether to present it
 * and how long to wait first. It also checks the present rate the pacer works out from the times
 * it is told frames were presented.
 */
#include "Render.FramePacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Nanoseconds in a millisecond: Decide takes drawing times and returns waits in nanoseconds.
constexpr std::int64_t Ms = 1'000'000;

} // namespace

TEST(FramePacer, WaitsPresentsOrDropsEachFrameAsItsTimeAllows)
{
    struct Frame {
        std::int64_t Elapsed;   // drawing time of the frame
        bool Present;
        std::int64_t Wait;
    };
    struct Case {
        const char* What;
        int Rate;
        std::vector<Frame> Frames;
    } cases[] = {
        {"on time at 25: waits out the 40 ms period", 25, {{10 * Ms, true, 30 * Ms}, {39 * Ms, true, 1 * Ms}}},
        {"less than 1 ms left: at once", 25, {{39 * Ms + Ms / 2, true, 0}, {40 * Ms, true, 0}}},
        {"a 50 ms frame at 25 is dropped", 25, {{50 * Ms, false, 0}, {10 * Ms, true, 30 * Ms}}},
        {"every frame late: every other one shown", 25,
         {{50 * Ms, false, 0}, {50 * Ms, true, 0}, {50 * Ms, false, 0}, {50 * Ms, true, 0}}},
        {"recovers after a late one", 25, {{60 * Ms, false, 0}, {5 * Ms, true, 35 * Ms}, {70 * Ms, false, 0}}},
        {"unlimited", 0, {{500 * Ms, true, 0}, {1, true, 0}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh pacer, since a late frame changes how the frames after it are
        // judged.
        TFramePacer pacer(c.Rate);
        for (size_t i = 0; i < c.Frames.size(); ++i) {
            const TPacingDecision d = pacer.Decide(c.Frames[i].Elapsed);
            EXPECT_EQ(d.Present, c.Frames[i].Present) << c.What << ", frame " << i;
            EXPECT_EQ(d.WaitNs, c.Frames[i].Wait) << c.What << ", frame " << i;
        }
    }
}

TEST(FramePacer, TheRateCountsTheWaitBetweenPresents)
{
    TFramePacer pacer(25);
    // No presents yet, so the rate reads 0.
    EXPECT_EQ(pacer.FPS(), 0u);
    std::int64_t now = 1000 * Ms;
    for (int i = 0; i < 5; ++i) {
        // 5 ms of drawing, 35 ms of waiting: 25 a second, not the 200 the drawing alone would give.
        const TPacingDecision d = pacer.Decide(5 * Ms);
        // Each present lands 5 + 35 = 40 ms after the last, so five presents give 25 a second.
        now += 5 * Ms + d.WaitNs;
        pacer.Presented(now);
    }
    EXPECT_EQ(pacer.FPS(), 25u);
    pacer.Presented(now);   // a clock that did not move: no division by zero, the rate stays
    EXPECT_EQ(pacer.FPS(), 25u);
}
