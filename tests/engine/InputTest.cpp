// The mouse's events from polled states on a clock the test moves: clicks, double clicks, half clicks,
// drags, the wheel, and nothing without the focus. The window's side is the thread-safe state its events
// feed.

#include "Render.Input.h"
#include "Render.Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A mouse read from the test's states, raising its events into a list of texts.
class TTestMouse : public TCustomMouseObject {
public:
    // Every handler appends a short text naming its event, so a test compares the whole sequence
    // at once.
    explicit TTestMouse(TRenderer& Renderer) : TCustomMouseObject(Renderer)
    {
        // Formats a point as "x,y", for example {5, 5} as "5,5".
        const auto at = [](TPoint P) { return std::to_string(P.X) + "," + std::to_string(P.Y); };
        OnMouseButtonDown = [this](auto&, TPoint, std::uint8_t B) { Events.push_back("down" + std::to_string(B)); };
        OnMouseButtonUp = [this](auto&, TPoint, std::uint8_t B) { Events.push_back("up" + std::to_string(B)); };
        OnClick = [this](auto&, TPoint, std::uint8_t) { Events.push_back("click"); };
        OnDblClick = [this](auto&, TPoint, std::uint8_t) { Events.push_back("dblclick"); };
        OnStartHalfClick = [this, at](auto&, TPoint P, std::uint8_t) { Events.push_back("halfclick " + at(P)); };
        OnHalfClickMove = [this, at](auto&, TPoint S, TPoint E) { Events.push_back("halfmove " + at(S) + " " + at(E)); };
        OnEndHalfClick = [this, at](auto&, TPoint S, TPoint E, std::uint8_t) { Events.push_back("endhalf " + at(S) + " " + at(E)); };
        OnStartDrag = [this, at](auto&, TPoint S, int, int) { Events.push_back("startdrag " + at(S)); };
        OnDrag = [this, at](auto&, TPoint S, TPoint E) { Events.push_back("drag " + at(S) + " " + at(E)); };
        OnEndDrag = [this, at](auto&, TPoint S, TPoint E, std::uint8_t) { Events.push_back("enddrag " + at(S) + " " + at(E)); };
        OnMouseWheel = [this](auto&, TPoint, int Z) { Events.push_back("wheel " + std::to_string(Z)); };
    }
    // The texts in the order the handlers ran.
    std::vector<std::string> Events;

protected:
    // The rig hands each state straight to ProcessMouseState instead of having one read here.
    HRESULT ReadMouseState(TMouseState&) override { return E_NOTIMPL; }
    // Acquiring and releasing have no device behind them, so both succeed.
    HRESULT DoAcquireDevice() override { return S_OK; }
    HRESULT DoReleaseDevice() override { return S_OK; }
};

// A poll at a time (ms): the left button pressed or not, the cursor, the wheel.
struct TPoll {
    // The clock value the mouse sees during this poll.
    std::int64_t Time;
    bool Left;
    TPoint Cursor;
    // Wheel movement for this poll; 0 is no notch.
    int Wheel = 0;
};

struct TMouseRig {
    // The renderer's clock returns Now, so each poll's Time is the mouse's present moment.
    TMouseRig() { Renderer.SetClock([this] { return Now; }, 1000); }
    std::vector<std::string> Run(const std::vector<TPoll>& Polls)
    {
        // Starting from the first poll's cursor makes that poll's movement zero.
        TPoint last = Polls.empty() ? TPoint{} : Polls.front().Cursor;
        for (const TPoll& p : Polls) {
            Now = p.Time;
            TMouseState state;
            // 0x80 marks the button pressed, the same value TMouseInputState::Take reports for a
            // held button.
            state.Buttons[0] = p.Left ? 0x80 : 0;
            state.Cursor = p.Cursor;
            // Movement since the previous poll: for example, (5, 5) to (8, 5) gives DeltaX 3.
            state.DeltaX = p.Cursor.X - last.X;
            state.DeltaY = p.Cursor.Y - last.Y;
            state.DeltaZ = p.Wheel;
            last = p.Cursor;
            Mouse.ProcessMouseState(state, 0.04);
        }
        // Returns every event raised on this rig so far, including those of earlier Runs.
        return Mouse.Events;
    }
    // Clock value before the first poll.
    std::int64_t Now = 1000;
    TRenderer Renderer;
    // Declared after Renderer, so the renderer is built before the mouse that takes a reference to
    // it.
    TTestMouse Mouse{Renderer};
};

using TEvents = std::vector<std::string>;

} // namespace

TEST(Mouse, ButtonsMovesAndTheClockMakeClicksDragsAndHalfClicks)
{
    // Each case is a list of polls and the event texts they must raise. The timings sit on either
    // side of 300 ms between a click and the next press or release. The start-up case presses at
    // 10, so close to the clock's start that no earlier click exists to pair with.
    const struct {
        const char* What;
        std::vector<TPoll> Polls;
        TEvents Expected;
    } cases[] = {
        {"a click", {{1000, true, {5, 5}}, {1100, false, {5, 5}}}, {"down0", "up0", "click"}},
        {"a one-pixel move with the button held is a drag, and its release no click",
         {{1000, true, {5, 5}}, {1040, true, {6, 5}}, {1080, true, {6, 5}}, {1120, false, {6, 5}}},
         {"down0", "startdrag 5,5", "drag 5,5 6,5", "up0", "enddrag 5,5 6,5"}},
        {"a steady drag moves every poll the cursor moved",
         {{1000, true, {5, 5}}, {1040, true, {8, 5}}, {1080, true, {11, 5}}, {1120, true, {14, 5}}, {1160, false, {14, 5}}},
         {"down0", "startdrag 5,5", "drag 5,5 8,5", "drag 5,5 11,5", "drag 5,5 14,5", "up0", "enddrag 5,5 14,5"}},
        {"press, release, press within 300 ms and move: a half click",
         {{1000, true, {5, 5}}, {1050, false, {5, 5}}, {1100, true, {5, 5}}, {1140, true, {9, 5}}, {1500, false, {9, 5}}},
         {"down0", "up0", "click", "down0", "halfclick 5,5", "halfmove 5,5 9,5", "up0", "endhalf 5,5 9,5"}},
        {"a half click ended within 300 ms of the click is a double click, and the next click a plain one",
         {{1000, true, {5, 5}}, {1010, false, {5, 5}}, {1200, true, {5, 5}}, {1250, false, {5, 5}}, {1400, true, {5, 5}}, {1500, false, {5, 5}}},
         {"down0", "up0", "click", "down0", "halfclick 5,5", "up0", "endhalf 5,5 5,5", "dblclick", "down0", "up0", "click"}},
        {"the first press after start-up is no half click", {{10, true, {5, 5}}, {60, false, {5, 5}}}, {"down0", "up0", "click"}},
        {"two drags in quick succession are two drags",
         {{1000, true, {5, 5}}, {1040, true, {9, 5}}, {1080, false, {9, 5}}, {1120, true, {9, 5}}, {1160, true, {12, 5}}, {1200, false, {12, 5}}},
         {"down0", "startdrag 5,5", "drag 5,5 9,5", "up0", "enddrag 5,5 9,5", "down0", "startdrag 9,5", "drag 9,5 12,5", "up0",
          "enddrag 9,5 12,5"}},
        {"wheel notches in consecutive polls each count, and no notch is no step",
         {{1000, false, {5, 5}, 120}, {1040, false, {5, 5}, 120}, {1080, false, {5, 5}}, {1120, false, {5, 5}, -240}},
         {"wheel 120", "wheel 120", "wheel -240"}},
    };
    // Each case gets a fresh rig, so no click or drag from one case pairs with the next.
    for (const auto& c : cases) {
        TMouseRig rig;
        EXPECT_EQ(rig.Run(c.Polls), c.Expected) << c.What;
    }
}

TEST(Mouse, WithoutTheFocusTheStateIsKeptButRaisesNothing)
{
    TMouseRig rig;
    // The mouse is unfocused before any poll, so every poll below updates the state without
    // raising events.
    rig.Mouse.SetFocused(false);
    EXPECT_EQ(rig.Run({{1000, true, {5, 5}, 120}, {1040, true, {9, 7}}}), TEvents{});
    EXPECT_EQ(rig.Mouse.MousePosition(), (TPoint{9, 7}));
    // The cursor moved from (5, 5) to (9, 7) between the two polls, so DeltaX is 4.
    EXPECT_EQ(rig.Mouse.MouseDeltaX(), 4);
    EXPECT_TRUE(rig.Mouse.GetMouseButtons(0));
    EXPECT_FALSE(rig.Mouse.GetMouseButtons(8));
    rig.Mouse.SetFocused(true);
    // No down is raised here because the press happened while unfocused, yet the release still
    // pairs with it to make a click.
    EXPECT_EQ(rig.Run({{1080, false, {9, 7}}}), (TEvents{"up0", "click"})) << "the press was seen, its release is an up";
}

TEST(Mouse, TheWindowsEventsReachThePollAsOneStateWithTheMovementSinceTheLast)
{
    TMouseInputState state;
    // The window's side runs on another thread, and the join finishes it before any Take.
    std::thread window([&] {
        state.MoveTo({10, 20});
        state.SetButton(1, true);
        state.Wheel(120);
        state.Wheel(120);
        state.SetButton(9, true);   // no such button: ignored
    });
    window.join();
    const TMouseState first = state.Take();
    EXPECT_EQ(first.Cursor, (TPoint{10, 20}));
    EXPECT_EQ(first.DeltaX, 0) << "no movement before the first poll";
    // Two notches of 120 add up within one poll.
    EXPECT_EQ(first.DeltaZ, 240);
    EXPECT_EQ(first.Buttons[1], 0x80);
    state.MoveTo({13, 16});
    const TMouseState second = state.Take();
    // From (10, 20) to (13, 16) is 3 right and 4 up.
    EXPECT_EQ(second.DeltaX, 3);
    EXPECT_EQ(second.DeltaY, -4);
    EXPECT_EQ(second.DeltaZ, 0) << "the wheel starts again from 0";
    // A tap between two polls reads as pressed once, then released: the click is not lost.
    state.SetButton(0, true);
    state.SetButton(0, false);
    // The first Take reports the press, the next the release that followed it.
    EXPECT_EQ(state.Take().Buttons[0], 0x80);
    EXPECT_EQ(state.Take().Buttons[0], 0);
}

TEST(Mouse, LosingTheFocusEndsADrag)
{
    TMouseRig rig;
    // Pressing at (5, 5) and moving to (9, 5) with the button held begins a drag.
    rig.Run({{1000, true, {5, 5}}, {1040, true, {9, 5}}});
    ASSERT_TRUE(rig.Mouse.IsDragging());
    rig.Mouse.SetFocused(false);
    // The end of the drag is raised even while unfocused, at the release's cursor.
    EXPECT_EQ(rig.Run({{1080, false, {12, 5}}}).back(), "enddrag 5,5 12,5") << "the release came while nothing is raised";
    EXPECT_FALSE(rig.Mouse.IsDragging());
    rig.Mouse.SetFocused(true);
    // The count is taken before the move, to check that the move adds nothing.
    const size_t before = rig.Mouse.Events.size();
    rig.Run({{1120, false, {20, 5}}});
    EXPECT_EQ(rig.Mouse.Events.size(), before) << "a move with no button drags nothing";
}

TEST(Keyboard, KeysGoDownStayHeldAndComeUpOnlyWithTheFocus)
{
    TRenderer renderer;
    // The test and the keyboard share this state, so SetKey here reaches the keyboard's polls.
    auto input = std::make_shared<TKeyboardInputState>();
    TWindowKeyboardObject keyboard(renderer, input);
    std::vector<std::string> events;
    keyboard.OnKeyDown = [&](auto&, std::uint8_t K) { events.push_back("down " + std::to_string(K)); };
    keyboard.OnKeyPress = [&](auto&, std::uint8_t K, double) { events.push_back("held " + std::to_string(K)); };
    keyboard.OnKeyUp = [&](auto&, std::uint8_t K) { events.push_back("up " + std::to_string(K)); };
    // PollDevice returns S_FALSE while no key is pressed and, as the end of the test shows, while
    // unfocused.
    EXPECT_EQ(keyboard.PollDevice(0.04), S_FALSE) << "nothing pressed";
    input->SetKey(65, true);
    input->SetKey(300, true);   // no such key: ignored
    // The first poll with the key held raises a key down, the second a held press; both return
    // S_OK.
    EXPECT_EQ(keyboard.PollDevice(0.04), S_OK);
    EXPECT_EQ(keyboard.PollDevice(0.04), S_OK);
    input->SetKey(65, false);
    // This poll sees the release and raises the key up.
    keyboard.PollDevice(0.04);
    EXPECT_EQ(events, (std::vector<std::string>{"down 65", "held 65", "up 65"}));
    input->SetKey(70, true);   // tapped between two polls: still a key down and up
    input->SetKey(70, false);
    keyboard.PollDevice(0.04);
    // Two polls turn the tap into a down and an up.
    keyboard.PollDevice(0.04);
    EXPECT_EQ(events, (std::vector<std::string>{"down 65", "held 65", "up 65", "down 70", "up 70"}));

    keyboard.SetFocused(false);
    input->SetKey(66, true);
    EXPECT_EQ(keyboard.PollDevice(0.04), S_FALSE);
    // The key state is kept while unfocused, even though no event is raised and the count stays at
    // 5.
    EXPECT_TRUE(keyboard.GetKeyboardButtons(66)) << "recorded all the same";
    EXPECT_EQ(events.size(), 5u);
}
