/*
 * A single-slot mailbox, guarded by FLock. Post swaps the newest frame into FFrame, counting one
 * left untaken as dropped, and TakeInto swaps it out again. Buffers therefore move back and forth
 * between the poster and the taker without their pixels being copied.
 */
#include "Platform.Media.FrameMailbox.h"

#include <utility>

void TFrameMailbox::Post(TVideoFrame& Frame)
{
    const std::lock_guard lock(FLock);
    if (FFull)
        ++FDropped;
    Frame.Sequence = ++FPosted;
    // The caller gets back the previous buffer, whether it was taken or dropped, to refill next
    // time.
    std::swap(FFrame, Frame);
    FFull = true;
}

std::optional<TVideoFrame> TFrameMailbox::Take()
{
    TVideoFrame frame;
    if (!TakeInto(frame))
        return std::nullopt;
    return frame;
}

bool TFrameMailbox::TakeInto(TVideoFrame& Into)
{
    const std::lock_guard lock(FLock);
    if (!FFull)
        return false;
    std::swap(FFrame, Into);
    FFull = false;
    // TakenTime reads this atomic without taking FLock.
    FTakenTime = Into.Time;
    FTaken = true;
    return true;
}

std::uint64_t TFrameMailbox::Posted() const
{
    const std::lock_guard lock(FLock);
    return FPosted;
}

std::uint64_t TFrameMailbox::Dropped() const
{
    const std::lock_guard lock(FLock);
    return FDropped;
}

std::optional<std::int64_t> TFrameMailbox::TakenTime() const noexcept
{
    if (!FTaken)
        return std::nullopt;
    return FTakenTime.load();
}

void TFrameMailbox::Clear()
{
    const std::lock_guard lock(FLock);
    FFull = false;
    FTaken = false;
}
