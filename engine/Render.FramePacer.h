#pragma once
// When a rendered frame is shown: the render thread asks after drawing each frame whether to wait for its
// period, present at once, or drop it because it came too late. Times are performance-counter nanoseconds,
// so that tests drive it with a clock of their own.
//
// A frame that overran its period is dropped so that the next one starts on time, but never two in a row:
// on a machine where every frame is late (a software renderer at full HD), every other frame is still shown.

#include <cstdint>

struct TPacingDecision {
    bool Present = true;
    std::int64_t WaitNs = 0;   // before presenting; 0: at once
};

class TFramePacer {
public:
    explicit TFramePacer(int RenderRate = 0) noexcept : FRenderRate(RenderRate) {}

    int RenderRate() const noexcept { return FRenderRate; }
    // Frames a second; 0 or less: unlimited, every frame is presented at once.
    void SetRenderRate(int Value) noexcept { FRenderRate = Value; }

    // ElapsedNs: from the end of the previous frame's wait to the end of this frame's drawing.
    TPacingDecision Decide(std::int64_t ElapsedNs) noexcept;
    // A frame was presented at NowNs; the rate follows the interval between presents, the pacing wait
    // included. A clock that did not move leaves it as it was.
    void Presented(std::int64_t NowNs) noexcept;
    // Presented frames a second, to the nearest whole frame; 0 until two have been presented.
    unsigned FPS() const noexcept { return FFPS; }

private:
    int FRenderRate;
    bool FDroppedLast = false;
    bool FPresentedBefore = false;
    std::int64_t FLastPresentNs = 0;
    unsigned FFPS = 0;
};
