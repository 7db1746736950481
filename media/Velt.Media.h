#pragma once
// The capture-and-playback engine and the video behind the scene.
//
// TMediaServer builds the pipelines on the media graph: live capture with its preview, recording of that
// capture into an AVI file (a pipeline of its own, fed through a tee and a valve, so that stopping the
// recording never stops the preview), and playback of a recorded file with pauses, seeks and rates, backward
// included. Every frame reaches the mailbox that TVideoDeviceView takes from on the render thread. An error
// on the pipeline (a camera unplugged, a full disk, a damaged file) ends a recording with what was written
// kept, stops playback, and is told; a lost camera is looked for every second and the capture starts again
// when it is back.
//
// TVideoDeviceView is the device view that draws the newest video frame as its background: each frame the
// render thread takes what the pipeline left in the mailbox, hands it to a streamed texture (made again when
// the video's size changes) and stretches it over the view's area; the scene is drawn over it.

#include "Media.Graph.h"
#include "Platform.Media.FrameMailbox.h"
#include "Platform.Media.Recorder.h"
#include "Render.GraphicsView.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

enum TMediaSourceMode : std::uint8_t { msmLive, msmPlayback };
enum TMediaRecordingState : std::uint8_t { mrsStopped, mrsRecording, mrsSuspended };
enum TMediaPlaybackState : std::uint8_t { mpsStopped, mpsPlaying, mpsSuspended };
enum TTimeFormat : std::uint8_t { tfNone, tfFrame, tfSample, tfField, tfByte, tfMediaTime };

// The position of the video, for the playback synchroniser: the media time (100 ns) of the frame last shown.
// Never blocks; callable from the render thread.
class IMediaClock {
public:
    virtual ~IMediaClock() = default;
    virtual std::optional<std::int64_t> ShownPosition() const noexcept = 0;
};

// Told after every frame, for other processes that wait for frames. Nothing here waits for it.
class IFrameEvent {
public:
    virtual ~IFrameEvent() = default;
    virtual void Pulse() noexcept = 0;
};

class TNoFrameEvent final : public IFrameEvent {
public:
    void Pulse() noexcept override {}
};

// The seeking capabilities, as bits.
enum : std::uint32_t {
    mcCanSeekAbsolute = 0x1,
    mcCanSeekForwards = 0x2,
    mcCanSeekBackwards = 0x4,
    mcCanGetCurrentPos = 0x8,
    mcCanGetStopPos = 0x10,
    mcCanGetDuration = 0x20,
    mcCanPlayBackwards = 0x40,
};

class TMediaServer : public TCustomMediaGraphCapture, public IMediaClock {
public:
    TMediaServer();
    ~TMediaServer() override;

    // E_PENDING when the graph is not initialised (the mode is kept for the next Initialize).
    HRESULT SetSourceMode(TMediaSourceMode Value);
    TMediaSourceMode SourceMode() const;

    HRESULT StartRecording(const std::string& FileName);
    HRESULT StopRecording();
    HRESULT PauseRecording();
    HRESULT ResumeRecording();
    TMediaRecordingState RecordingState() const;
    // The frames the last recording to end took in; 0: nothing was written.
    std::uint64_t LastRecordingFrames() const noexcept { return FLastRecordingFrames; }

    HRESULT StartPlayback(const std::string& FileName);
    HRESULT StopPlayback();
    HRESULT ResumePlayback();
    HRESULT PausePlayback();
    // Any rate, backward included; below 0.01 in magnitude the playback pauses.
    HRESULT SetPlaybackRate(double Value);
    // Position in media time (100 ns units).
    HRESULT SeekPlayback(std::int64_t Position);
    TMediaPlaybackState PlaybackState() const;
    std::optional<std::int64_t> Duration() const;
    std::optional<std::int64_t> Position() const;
    bool PlaybackEnded() const noexcept { return FPlaybackEnded; }

    std::optional<std::int64_t> ShownPosition() const noexcept override;

    std::string RecordingFileName() const;
    std::string PlaybackFileName() const;
    // A GStreamer encoder among ListVideoEncoders(); empty: MJPEG.
    std::string VideoEncoderName() const;
    void SetVideoEncoderName(const std::string& Value);
    TTimeFormat PreferedTimeFormat() const;
    std::uint32_t MediaCaps() const;

    void SetFrameEvent(std::unique_ptr<IFrameEvent> Value);
    // Told on the bus thread when an error ended a recording or the playback (the text says why).
    std::function<void(const std::string& Error)> OnFailure;

protected:
    // Hooks for the session media: each returns S_OK here.
    virtual HRESULT RecordingGraphBuilt() { return S_OK; }
    virtual HRESULT BeforeStopRecording() { return S_OK; }
    virtual HRESULT BeforePauseRecording() { return S_OK; }
    virtual HRESULT BeforeResumeRecording() { return S_OK; }
    virtual HRESULT BeforeStartPlayback() { return S_OK; }
    virtual HRESULT BeforeStopPlayback() { return S_OK; }
    // The tags written into a recording; later ones of the same name replace earlier ones.
    virtual void WriteTags(std::vector<TAviTag>& Tags);

    HRESULT CreateVideoSource(std::string& Description) override;
    HRESULT BuildVideoGraph(std::string& Description) override;
    HRESULT BuildAudioGraph(std::string& Description) override;
    HRESULT ConfigurePipeline(TMediaPipeline& Pipeline) override;
    TPipelineOptions PipelineOptions() override;
    void GraphEvent(TPipelineEvent Event, const std::string& Text) override;

private:
    HRESULT Rebuild();
    HRESULT StartRecorder();
    void SetValve(bool Open);
    // Ends the recording under way, if any; true when it failed.
    bool FinishRecorder();
    void WatchForTheSource();
    void EndFailedRecording(const std::string& Error);
    void Watch();
    void StopWatching();

    TMediaSourceMode FSourceMode = msmLive;
    std::atomic<TMediaRecordingState> FRecordingState{mrsStopped};
    std::string FPlaybackFileName, FRecordingFileName, FVideoEncoderName;
    TTimeFormat FPreferedTimeFormat = tfNone;
    std::uint32_t FMediaCaps = 0;
    double FRate = 1;
    std::atomic<bool> FPlaybackEnded{false};
    std::atomic<std::uint64_t> FLastRecordingFrames{0};

    std::mutex FRecorderLock;   // the recorder against the streaming thread that feeds it
    std::shared_ptr<TMediaRecorder> FRecorder;   // shared: the streaming thread may be pushing a frame into it
    std::unique_ptr<IFrameEvent> FFrameEvent = std::make_unique<TNoFrameEvent>();

    // The watch for a lost source: a thread that tries the graph again every second while it is lost.
    std::mutex FWatchLock;
    std::condition_variable FWatchSignal;
    bool FWatchStop = false, FSourceLost = false;
    std::string FRecorderError;   // told by the recorder, handled by the watch
    std::thread FWatch;   // last: starts once everything above is ready
};

class TVideoDeviceView : public TDeviceView {
public:
    // Registers its texture slot as "Video_" and a fresh GUID; throws std::runtime_error when it cannot.
    explicit TVideoDeviceView(TScenery& Scenery);
    ~TVideoDeviceView() override;

    // Where the frames come from; nullptr: none (the background colour shows). Shared: the render thread
    // may be taking a frame while another thread changes it.
    void SetMailbox(std::shared_ptr<TFrameMailbox> Mailbox);
    TTexture* VideoTexture() const noexcept { return FVideoTexture; }
    // Frames handed to OpenGL so far.
    std::uint64_t FramesShown() const noexcept { return FFramesShown; }

protected:
    HRESULT Erase(const std::shared_ptr<TGfxTexture>& Target) override;
    // Render thread: the video's texture was made again (the first frame, a new size, a new device), so
    // whatever was sized from it follows.
    virtual void VideoTextureChanged() {}

private:
    void TakeFrame(TGfxDevice& Device);

    TTexture* FVideoTexture = nullptr;
    std::mutex FMailboxLock;
    std::shared_ptr<TFrameMailbox> FMailbox;
    TVideoFrame FFrame;   // render thread: the last frame taken, its buffer reused
    std::atomic<std::uint64_t> FFramesShown{0};
};
