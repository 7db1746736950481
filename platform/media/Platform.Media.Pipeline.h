#pragma once
// A GStreamer pipeline with the life cycle the media server needs: built from a description, played,
// paused, sought and stopped, its bus watched on a thread of its own so that an error or the end of the
// stream is told at once (and an error leaves the pipeline stopped, never "playing"). An appsink named
// "video" in the description hands every frame, as BGRx, to a mailbox on the streaming thread; one named
// "record" hands its samples, untouched, to a handler (the recorder).

#include "Platform.Media.FrameMailbox.h"
#include "System.HResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class EMediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TPipelineEvent : std::uint8_t { EndOfStream, Error };
// Called on the bus thread, with GStreamer's message for an error.
using TPipelineEventHandler = std::function<void(TPipelineEvent Event, const std::string& Text)>;

struct _GstElement;
struct _GstSample;
using TSampleHandler = std::function<void(_GstSample* Sample)>;

struct TPipelineOptions {
    TFrameMailbox* Mailbox = nullptr;   // the frames of the appsink "video"
    bool Sync = false;                  // "video" keeps the stream's pace (playback); live video comes as it comes
    TPipelineEventHandler OnEvent;
    TSampleHandler OnRecordSample;      // the samples of the appsink "record", on the streaming thread
    std::function<void()> OnFrame;      // after each frame of "video" reached the mailbox, on the streaming thread
};

enum class TPipelineState : std::uint8_t { Stopped, Paused, Playing };

// Starts GStreamer once for the process; throws EMediaError when it cannot.
void StartGStreamer();

class TMediaPipeline {
public:
    // Throws EMediaError naming what is wrong with Description (an unknown element, a bad link).
    TMediaPipeline(const std::string& Description, TPipelineOptions Options);
    TMediaPipeline(const std::string& Description, TFrameMailbox* Mailbox, TPipelineEventHandler OnEvent = {});
    ~TMediaPipeline();
    TMediaPipeline(const TMediaPipeline&) = delete;
    TMediaPipeline& operator=(const TMediaPipeline&) = delete;

    // S_OK, or E_FAIL with LastError() when GStreamer refuses the change at once; a change that completes
    // later (a live source, a network stream) is S_OK, and its failure comes as an Error event.
    HRESULT Play();
    HRESULT Pause();
    HRESULT Stop();
    // Waits up to TimeoutMs for a change under way to complete: S_OK, S_FALSE when still under way, E_FAIL.
    HRESULT WaitForState(int TimeoutMs);
    TPipelineState State() const;

    // A flushing, accurate seek: Rate may be negative (played backward from Position). Position and
    // Duration are media times in 100 ns units.
    HRESULT Seek(double Rate, std::int64_t Position);
    std::optional<std::int64_t> Position() const;
    std::optional<std::int64_t> Duration() const;
    // Ends the stream from its sources: a recording branch writes its index and closes its file.
    HRESULT SendEndOfStream();
    // Waits until the end of the stream or an error: true at the end, false on an error or the time-out.
    bool WaitForEnd(int TimeoutMs);

    std::string LastError() const;
    bool Ended() const noexcept { return FEnded; }
    bool Failed() const noexcept { return FFailed; }
    // An element of the pipeline by its name, for settings the owner changes while it runs; nullptr if
    // none. Owned by the pipeline.
    _GstElement* Element(const char* Name) const;
    // The names and kinds of every element ("video (appsink)"), for the log.
    std::vector<std::string> Describe() const;

private:
    friend struct TPipelineCallbacks;
    HRESULT SetState(int State, const char* What);
    void WatchBus();
    void Fail(const std::string& Text);
    void Notify(TPipelineEvent Event, const std::string& Text);

    _GstElement* FPipeline = nullptr;
    TPipelineOptions FOptions;
    std::atomic<bool> FStopping{false}, FEnded{false}, FFailed{false};
    mutable std::mutex FErrorLock;
    std::condition_variable FEndSignal;
    std::string FLastError;
    TVideoFrame FSpare;   // streaming thread: the buffer the next frame is copied into
    struct _GstBuffer* FPrerolled = nullptr;   // streaming thread: the frame last shown by a preroll
    std::thread FBusThread;
};
