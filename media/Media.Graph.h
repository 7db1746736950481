#pragma once
// The media graph: one GStreamer pipeline with a fixed life cycle. Initialize creates the sources, adds the
// renderers and builds the connections (each step a piece of the pipeline's description, overridden by the
// classes below and by the media server); Finalize tears it down; both say S_FALSE when there is nothing to
// do. The renderer hands every frame to a mailbox (renderless, the render thread shows it) or shows it in a
// window of its own (embedded). The capture class finds its source among the video sources by name.
//
// Errors on the pipeline's bus come to GraphEvent on the bus thread; the pipeline is then stopped.

#include "Platform.Media.Devices.h"
#include "Platform.Media.Pipeline.h"
#include "System.HResult.h"
#include "System.Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TFilterOption : std::uint8_t { foAudio = 1, foVideo = 2 };
using TFilterOptions = std::uint8_t;

enum TDisplayMode : std::uint8_t { dmEmbeded, dmRenderless };

// A window the video may be shown in (embedded mode): its native handle (an X11 window) and its size.
class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    virtual std::uintptr_t NativeHandle() const = 0;
    // False when the size cannot be read.
    virtual bool ClientSize(int& Width, int& Height) const = 0;
    virtual bool Visible() const = 0;
};

class TCustomMediaGraph : public TObject {
public:
    TCustomMediaGraph();
    ~TCustomMediaGraph() override;
    TCustomMediaGraph(const TCustomMediaGraph&) = delete;
    TCustomMediaGraph& operator=(const TCustomMediaGraph&) = delete;

    HRESULT Initialize();
    HRESULT Finalize();
    // Runs or stops the pipeline; E_FAIL without one.
    HRESULT SetMediaOutputState(bool Enabled);
    bool Initialized() const;

    TFilterOptions Options() const;
    void SetOptions(TFilterOptions Value);
    // What the last failure said, for the user.
    std::string LastError() const;
    // The elements of the pipeline as built ("video (appsink)"), empty when there is none.
    std::vector<std::string> Describe() const;

protected:
    // The steps, in the order Initialize runs them. Each writes its piece of the description.
    virtual HRESULT CreateSources();
    virtual HRESULT CreateVideoSource(std::string& Description);
    virtual HRESULT CreateAudioSource(std::string& Description);
    virtual HRESULT AddRenderers() { return S_OK; }
    virtual HRESULT BuildGraph(std::string& Description);
    virtual HRESULT BuildVideoGraph(std::string& Description);
    virtual HRESULT BuildAudioGraph(std::string& Description);
    // After the pipeline was made from the description, before it runs: settings of its elements.
    virtual HRESULT ConfigurePipeline(TMediaPipeline& Pipeline);
    virtual TPipelineOptions PipelineOptions();
    virtual void DestroyGraph() {}
    // On the bus thread: an error (the pipeline is stopped already) or the end of the stream.
    virtual void GraphEvent(TPipelineEvent Event, const std::string& Text);
    // An error from the bus as the user is told it: GStreamer names only its element.
    virtual std::string DescribeError(const std::string& Text) const { return Text; }

    void SetLastError(const std::string& Text);
    TMediaPipeline* Pipeline() const noexcept { return FPipeline.get(); }

    std::string FVideoSource, FAudioSource;   // the sources' pieces, from CreateSources
    mutable std::recursive_mutex FLock;        // the graph's life cycle and the fields of subclasses

private:
    bool FInitialized = false, FFinalized = false;
    TFilterOptions FOptions = foAudio | foVideo;
    std::unique_ptr<TMediaPipeline> FPipeline;
    mutable std::mutex FErrorLock;
    std::string FLastError;
};

class TCustomMediaGraphRenderer : public TCustomMediaGraph {
public:
    TCustomMediaGraphRenderer();

    // Null, a window whose size cannot be read or an empty one: renderless.
    void SetWindowHandle(const IVideoWindow* Window);
    TDisplayMode DisplayMode() const;
    void SetDisplayMode(TDisplayMode Value);
    bool AutoStart = false;

    // Renderless: where the frames go, for the render thread.
    const std::shared_ptr<TFrameMailbox>& Mailbox() const noexcept { return FMailbox; }
    // Runs the pipeline when there is no window, or it is visible and not empty; otherwise stops it.
    HRESULT UpdateVideoOutputState();
    // Called on the streaming thread after each frame reached the mailbox.
    std::function<void()> OnFrame;

protected:
    HRESULT CreateVideoRenderer(std::string& Description);
    HRESULT CreateAudioRenderer(std::string& Description);
    HRESULT BuildVideoGraph(std::string& Description) override;
    HRESULT BuildAudioGraph(std::string& Description) override;
    HRESULT ConfigurePipeline(TMediaPipeline& Pipeline) override;
    TPipelineOptions PipelineOptions() override;

private:
    const IVideoWindow* FWindow = nullptr;
    TDisplayMode FDisplayMode = dmEmbeded;
    std::shared_ptr<TFrameMailbox> FMailbox = std::make_shared<TFrameMailbox>();
};

class TCustomMediaGraphCapture : public TCustomMediaGraphRenderer {
public:
    // The source is found by name (case-blind), then by identifier when one is set: a name alone takes
    // the first source of that name. Network sources are named by their address ("udp:5600", "rtsp://…").
    std::string VideoCaptureDevice, VideoCaptureDeviceID;
    std::string AudioCaptureDevice, AudioCaptureDeviceID;

protected:
    HRESULT CreateVideoSource(std::string& Description) override;
    HRESULT CreateAudioSource(std::string& Description) override;
    // "source: Not found" becomes "Video Capture device rtsp://…: Not found".
    std::string DescribeError(const std::string& Text) const override;

private:
    std::string FVideoSourceName;   // as the user named it, for errors; set before the pipeline runs
};
