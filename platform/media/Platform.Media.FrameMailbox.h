#pragma once
// Where a video pipeline leaves its frames for the render thread: one frame, the newest. A frame the render
// thread has not taken when the next one arrives is dropped, never queued, so the picture is never late by
// more than one frame. The streaming thread posts, the render thread takes; each may be any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// BGRx: four bytes a pixel, blue first, the fourth unused; rows of Stride bytes, row 0 at the top.
struct TVideoFrame {
    int Width = 0, Height = 0, Stride = 0;
    std::vector<std::uint8_t> Pixels;
    std::int64_t Time = 0;        // media time, 100 ns units
    std::uint64_t Sequence = 0;   // numbered by the mailbox, from 1
    std::int64_t ArrivedAt = 0;   // when the pipeline handed it over: steady clock, ns (for latency figures)
};

class TFrameMailbox {
public:
    // Keeps Frame in place of one not taken yet (which counts as dropped). Frame gets back a buffer to
    // fill next time, so that a steady stream allocates nothing.
    void Post(TVideoFrame& Frame);
    // The newest frame if it was not taken yet.
    std::optional<TVideoFrame> Take();
    // Like Take, but fills Into, whose buffer is reused; false when nothing new.
    bool TakeInto(TVideoFrame& Into);

    // The media time of the frame taken last (the one on screen), never blocking; nothing before the first.
    std::optional<std::int64_t> TakenTime() const noexcept;
    // Forgets the waiting frame and the last taken time: a new stream begins.
    void Clear();

    std::uint64_t Posted() const;
    std::uint64_t Dropped() const;

private:
    mutable std::mutex FLock;
    TVideoFrame FFrame;
    bool FFull = false;
    std::uint64_t FPosted = 0, FDropped = 0;
    std::atomic<std::int64_t> FTakenTime{0};
    std::atomic<bool> FTaken{false};
};
