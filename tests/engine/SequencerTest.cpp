/*
 * Checks the scenery's sequencer of timed events against a clock the test sets by hand.
 * TClockedScenery gives the renderer a lambda that returns Now, at 1,000 ticks a second. Each test
 * sets Now and then calls RenderFrame, where due events fire. The tests cover delay, duration,
 * time-out and relative timing. They also check that intervals which never move on are refused,
 * and that events can remove themselves and others while firing.
 */
#include "Render.Renderer.h"
#include "Render.Scenery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A scenery on a clock the test moves: 1,000 ticks a second, so ticks are milliseconds.
struct TClockedScenery {
    TClockedScenery()
    {
        // The clock is set before the scenery is made. Scenery is declared last, so it is
        // destroyed before the renderer.
        Renderer.SetClock([this] { return Now; }, 1000);
        Scenery = std::make_unique<TScenery>(Renderer);
    }
    std::int64_t Now = 0;
    TRenderer Renderer;
    std::unique_ptr<TScenery> Scenery;
};

} // namespace

TEST(Sequencer, EventsFireOnTheFakeClockAsAsked)
{
    // Worked cases: "duration 250" fires at 0, 100 and 200 but not at 300, which lies past 250.
    // "Time-out 20" fires at 120, being 20 late. It drops the 200 firing at step 221, which is 21
    // late, and fires at 300. "Behind, relative" fires at 1000 and then waits a full interval,
    // until 1100. "Behind, absolute" keeps its missed due times, so it fires once at each step at
    // 1000.
    struct Case {
        const char* What;
        int Interval, Delay, Duration, TimeOut;
        bool Relative;
        std::vector<std::int64_t> Steps;   // clock at each frame step
        std::vector<int> Fired;            // firings at each step
    } cases[] = {
        {"delay -1: one interval first", 100, -1, 0, -1, false, {0, 99, 100, 300}, {0, 0, 1, 0}},
        {"duration 0: once", 100, 50, 0, -1, false, {0, 50, 150, 250}, {0, 1, 0, 0}},
        {"duration -1: for ever", 100, 0, -1, -1, false, {0, 100, 150, 200, 300}, {1, 1, 0, 1, 1}},
        {"duration 250: 0, 100, 200", 100, 0, 250, -1, false, {0, 100, 200, 300, 400}, {1, 1, 1, 0, 0}},
        {"time-out 0: any lateness drops it", 100, 100, 0, 0, false, {0, 101, 200}, {0, 0, 0}},
        {"time-out 0, on time", 100, 100, 0, 0, false, {0, 100}, {0, 1}},
        {"time-out 20: late but not too late", 100, 100, -1, 20, false, {0, 120, 221, 300}, {0, 1, 0, 1}},
        // Far behind with an absolute timer: once per step, never a burst.
        {"behind, absolute", 100, 0, -1, -1, false, {0, 1000, 1000, 1000}, {1, 1, 1, 1}},
        {"behind, relative", 100, 0, -1, -1, true, {0, 1000, 1000, 1100}, {1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        TClockedScenery s;
        int fired = 0;
        TSequencerEventRequest request;
        request.Method = [&fired](void*) { ++fired; };
        request.Interval = c.Interval;
        request.Delay = c.Delay;
        request.Duration = c.Duration;
        request.TimeOut = c.TimeOut;
        request.RelativeTimer = c.Relative;
        TSequencerEventID id = 0;
        ASSERT_EQ(s.Scenery->AddSequencerEvent(false, request, id), S_OK) << c.What;
        EXPECT_NE(id, 0u);
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            s.Now = c.Steps[i];
            // Firings are counted per step, not in total.
            fired = 0;
            // The frame's own time is the same at every step, so firing follows Now alone. In the
            // first case, steps 0 and 99 fire nothing and step 100 fires.
            s.Scenery->RenderFrame(0.02);
            EXPECT_EQ(fired, c.Fired[i]) << c.What << ", step at " << c.Steps[i];
        }
    }
}

TEST(Sequencer, AnIntervalThatNeverMovesOnIsRefused)
{
    TClockedScenery s;
    TSequencerEventRequest request;
    request.Method = [](void*) {};
    // Request fields carry over between passes. In the second pass, the first check runs with
    // Delay still 10 from the first pass, and it is still refused.
    for (const int interval : {0, -5}) {
        request.Interval = interval;
        request.Duration = -1;
        TSequencerEventID id = 7;
        EXPECT_EQ(s.Scenery->AddSequencerEvent(false, request, id), E_INVALIDARG) << interval;
        // A refused request resets id to 0, even though it held 7.
        EXPECT_EQ(id, 0u);
        request.Duration = 0;
        request.Delay = -1;
        EXPECT_EQ(s.Scenery->AddSequencerEvent(false, request, id), E_INVALIDARG) << "delay of one interval " << interval;
        request.Delay = 10;
        EXPECT_EQ(s.Scenery->AddSequencerEvent(false, request, id), S_OK) << "a one-shot event needs no interval";
    }
    // Each of the two passes adds one event, the one-shot with delay 10.
    EXPECT_EQ(s.Scenery->Sequencer().Count(), 2);
}

TEST(Sequencer, AnEventMayRemoveItselfAndOthersWhileFiring)
{
    TClockedScenery s;
    std::vector<std::string> log;
    TSequencerEventID repeating = 0, once = 0, later = 0;
    HRESULT removedRepeating = E_FAIL, removedOnce = E_FAIL;
    TSequencerEventRequest r;
    r.Interval = 100;
    r.Duration = -1;
    // Removes itself while firing, and removes later before later has fired.
    r.Method = [&](void*) {
        log.push_back("repeating");
        removedRepeating = s.Scenery->RemoveSequencerEvent(false, repeating);
        s.Scenery->RemoveSequencerEvent(false, later);   // due in the same step, after this one
    };
    ASSERT_EQ(s.Scenery->AddSequencerEvent(false, r, repeating), S_OK);
    TSequencerEventRequest o;
    o.Delay = 10;
    o.Method = [&](void* Data) {
        log.push_back(static_cast<const char*>(Data));
        removedOnce = s.Scenery->RemoveSequencerEvent(false, once);
    };
    // Data is handed to Method as its argument and cast back to text in the handler.
    o.Data = const_cast<char*>("once");
    ASSERT_EQ(s.Scenery->AddSequencerEvent(false, o, once), S_OK);
    TSequencerEventRequest l;
    l.Delay = 5;
    l.Method = [&](void*) { log.push_back("later"); };
    ASSERT_EQ(s.Scenery->AddSequencerEvent(false, l, later), S_OK);
    for (const std::int64_t t : {0, 20, 200}) {
        s.Now = t;
        s.Scenery->RenderFrame(0.02);
    }
    // Repeating fired only once because it removed itself. Later never fired because repeating
    // removed it first.
    EXPECT_EQ(log, (std::vector<std::string>{"repeating", "once"}));
    EXPECT_EQ(removedRepeating, S_OK) << "a repeating event is still there while it fires";
    EXPECT_EQ(removedOnce, S_FALSE) << "a one-shot event is gone once it fires";
    EXPECT_EQ(s.Scenery->RemoveSequencerEvent(false, once), S_FALSE);
    // Repeating and once are gone and later was removed, so the sequencer is empty.
    EXPECT_EQ(s.Scenery->Sequencer().Count(), 0);
}
