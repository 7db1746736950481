#pragma once
// Waits for a new frame in a mailbox, for the media tests.

#include "Platform.Media.FrameMailbox.h"

#include "Eventually.h"

#include <chrono>
#include <optional>

inline std::optional<TVideoFrame> NextFrame(TFrameMailbox& Mailbox, std::chrono::seconds Timeout = std::chrono::seconds(10))
{
    std::optional<TVideoFrame> frame;
    Eventually([&] {
        if (!frame)
            frame = Mailbox.Take();
        return frame.has_value();
    }, Timeout);
    return frame;
}
