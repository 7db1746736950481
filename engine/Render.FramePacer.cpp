/*
 * Decide picks present-now, wait or drop from the time a frame took, remembering whether the
 * previous frame was dropped. Presented turns the gap between consecutive presents into the FPS
 * figure.
 */
#include "Render.FramePacer.h"

#include <cmath>

namespace {

constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::int64_t OneMillisecond = 1'000'000;

} // namespace

TPacingDecision TFramePacer::Decide(std::int64_t ElapsedNs) noexcept
{
    if (FRenderRate <= 0)
        return {true, 0};
    // The period less the time already spent. At 60 frames a second the period is 1e9/60 =
    // 16666666 ns after integer division, so 10 ms elapsed leaves 6666666 ns to wait.
    const std::int64_t remaining = NsPerSecond / FRenderRate - ElapsedNs;
    if (remaining < 0) {
        // Late. Dropping lets the next frame start on time; dropping again would show nothing at all.
        if (!FDroppedLast) {
            FDroppedLast = true;
            return {false, 0};
        }
        FDroppedLast = false;
        return {true, 0};
    }
    FDroppedLast = false;
    // A wait under a millisecond is not worth sleeping for: 500000 ns left presents at once.
    return {true, remaining >= OneMillisecond ? remaining : 0};
}

void TFramePacer::Presented(std::int64_t NowNs) noexcept
{
    if (FPresentedBefore && NowNs > FLastPresentNs)
        FFPS = static_cast<unsigned>(std::lround(static_cast<double>(NsPerSecond) / static_cast<double>(NowNs - FLastPresentNs)));
    FPresentedBefore = true;
    FLastPresentNs = NowNs;
}
