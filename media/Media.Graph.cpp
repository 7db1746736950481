/*
 * Builds a GStreamer pipeline from a text description and runs it: Initialize creates the source
 * strings, calls AddRenderers, joins one branch per enabled option into one description,
 * constructs the TMediaPipeline, then lets ConfigurePipeline adjust it. The base graph ends each
 * branch in a fakesink. The renderer subclass swaps in window or appsink branches and adds mailbox
 * and frame callbacks. The capture subclass resolves real devices. FLock guards the initialized
 * state, options and pipeline, and FErrorLock guards only the last error text. Finalize has effect
 * only after a successful Initialize.
 */
#include "Media.Graph.h"

#include "Diagnostics.Log.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>

// ---------------------------------------------------------------------------------------------------
// The graph

TCustomMediaGraph::TCustomMediaGraph() = default;

TCustomMediaGraph::~TCustomMediaGraph()
{
    FPipeline.reset();
}

// Returns S_FALSE while already initialized. Any failed step returns early with FInitialized still
// false, so Initialize can be called again.
HRESULT TCustomMediaGraph::Initialize()
{
    const std::lock_guard lock(FLock);
    if (FInitialized)
        return S_FALSE;
    // Clearing this lets a later Finalize run again after a Finalize and re-Initialize cycle.
    FFinalized = false;
    Trace(*this, TEventType::Information, "Initializing the media graph");
    std::string description;
    HRESULT result = CreateSources();
    if (Succeeded(result))
        result = AddRenderers();
    if (Succeeded(result))
        result = BuildGraph(description);
    if (Failed(result))
        return result;
    try {
        // PipelineOptions is virtual, so the renderer's mailbox and frame callback are part of the
        // options given to the constructor. Construction errors arrive as EMediaError.
        FPipeline = std::make_unique<TMediaPipeline>(description, PipelineOptions());
    } catch (const EMediaError& e) {
        SetLastError(e.what());
        Trace(*this, TEventType::Warning, "Failed to build the media graph: %s", e.what());
        return E_FAIL;
    }
    result = ConfigurePipeline(*FPipeline);
    if (Failed(result)) {
        // Dropping the pipeline keeps Describe empty and SetMediaOutputState failing until a later
        // Initialize succeeds.
        FPipeline.reset();
        return result;
    }
    for (const std::string& element : FPipeline->Describe())
        Trace(*this, TEventType::Information, "Using filter %s", element);
    FInitialized = true;
    return S_OK;
}

// Runs once per successful Initialize. It stops the pipeline before DestroyGraph, then releases
// the pipeline.
HRESULT TCustomMediaGraph::Finalize()
{
    const std::lock_guard lock(FLock);
    if (FFinalized || !FInitialized)
        return S_FALSE;
    FInitialized = false;
    Trace(*this, TEventType::Information, "Finalizing the media graph");
    if (FPipeline)
        FPipeline->Stop();
    DestroyGraph();
    FPipeline.reset();
    FFinalized = true;
    return S_OK;
}

bool TCustomMediaGraph::Initialized() const
{
    const std::lock_guard lock(FLock);
    return FInitialized;
}

TFilterOptions TCustomMediaGraph::Options() const
{
    const std::lock_guard lock(FLock);
    return FOptions;
}

void TCustomMediaGraph::SetOptions(TFilterOptions Value)
{
    const std::lock_guard lock(FLock);
    FOptions = Value;
}

std::string TCustomMediaGraph::LastError() const
{
    // A separate lock lets error text be recorded while FLock is held, as Initialize and
    // SetMediaOutputState do, and from pipeline event callbacks without taking FLock.
    const std::lock_guard lock(FErrorLock);
    return FLastError;
}

std::vector<std::string> TCustomMediaGraph::Describe() const
{
    const std::lock_guard lock(FLock);
    return FPipeline ? FPipeline->Describe() : std::vector<std::string>{};
}

void TCustomMediaGraph::SetLastError(const std::string& Text)
{
    const std::lock_guard lock(FErrorLock);
    FLastError = Text;
}

// Enabled plays the pipeline and disabled stops it. Without a pipeline it returns E_FAIL and
// records no error text.
HRESULT TCustomMediaGraph::SetMediaOutputState(bool Enabled)
{
    const std::lock_guard lock(FLock);
    if (!FPipeline)
        return E_FAIL;
    const HRESULT result = Enabled ? FPipeline->Play() : FPipeline->Stop();
    if (Failed(result)) {
        SetLastError(FPipeline->LastError());
        Trace(*this, TEventType::Warning, Enabled ? "Failed to enable video: %s" : "Failed to Disable video: %s", FPipeline->LastError());
    }
    return result;
}

// Clearing first means a rebuild with fewer options never reuses a stale source string. Video is
// created before audio, and the first failure stops the build.
HRESULT TCustomMediaGraph::CreateSources()
{
    FVideoSource.clear();
    FAudioSource.clear();
    if (FOptions & foVideo) {
        const HRESULT result = CreateVideoSource(FVideoSource);
        if (Failed(result)) {
            Trace(*this, TEventType::Warning, "Failed to initialize source Video");
            return result;
        }
        Trace(*this, TEventType::Information, "Video Source device %s initialized", FVideoSource);
    }
    if (FOptions & foAudio) {
        const HRESULT result = CreateAudioSource(FAudioSource);
        if (Failed(result)) {
            Trace(*this, TEventType::Warning, "Failed to initialize source Audio");
            return result;
        }
        Trace(*this, TEventType::Information, "Audio Source device %s initialized", FAudioSource);
    }
    return S_OK;
}

HRESULT TCustomMediaGraph::CreateVideoSource(std::string&)
{
    // The base graph has no sources, so Initialize with foVideo fails unless a subclass overrides
    // this.
    return E_NOTIMPL;
}

HRESULT TCustomMediaGraph::CreateAudioSource(std::string&)
{
    return E_NOTIMPL;
}

// Appends video, then audio. With neither option, or with branches that add no text, the empty
// description yields E_FAIL.
HRESULT TCustomMediaGraph::BuildGraph(std::string& Description)
{
    if (FOptions & foVideo) {
        if (const HRESULT result = BuildVideoGraph(Description); Failed(result)) {
            Trace(*this, TEventType::Warning, "Failed to build video graph: %s", LastError());
            return result;
        }
    }
    if (FOptions & foAudio) {
        if (const HRESULT result = BuildAudioGraph(Description); Failed(result)) {
            Trace(*this, TEventType::Warning, "Failed to build audio graph: %s", LastError());
            return result;
        }
    }
    return Description.empty() ? E_FAIL : S_OK;
}

HRESULT TCustomMediaGraph::BuildVideoGraph(std::string& Description)
{
    // The trailing space separates branches. For example, sources A and B give "A ! fakesink B !
    // fakesink ", two independent chains in one description.
    Description += FVideoSource + " ! fakesink ";
    return S_OK;
}

HRESULT TCustomMediaGraph::BuildAudioGraph(std::string& Description)
{
    Description += FAudioSource + " ! fakesink ";
    return S_OK;
}

HRESULT TCustomMediaGraph::ConfigurePipeline(TMediaPipeline&)
{
    return S_OK;
}

TPipelineOptions TCustomMediaGraph::PipelineOptions()
{
    TPipelineOptions options;
    // Error texts pass through DescribeError before GraphEvent sees them. The raw this is valid
    // because the graph owns FPipeline.
    options.OnEvent = [this](TPipelineEvent Event, const std::string& Text) {
        GraphEvent(Event, Event == TPipelineEvent::Error ? DescribeError(Text) : Text);
    };
    return options;
}

void TCustomMediaGraph::GraphEvent(TPipelineEvent Event, const std::string& Text)
{
    // Every event other than an error is logged as end of stream.
    if (Event == TPipelineEvent::Error) {
        SetLastError(Text);
        Trace(*this, TEventType::Warning, "Media graph error: %s", Text);
    } else {
        Trace(*this, TEventType::Information, "Media graph: end of the stream");
    }
}

// ---------------------------------------------------------------------------------------------------
// The renderer

TCustomMediaGraphRenderer::TCustomMediaGraphRenderer() = default;

// Forces renderless mode when there is no window or its client size is unknown or empty, for
// example a width of 0. Otherwise the current mode is kept.
void TCustomMediaGraphRenderer::SetWindowHandle(const IVideoWindow* Window)
{
    const std::lock_guard lock(FLock);
    FWindow = Window;
    int width = 0, height = 0;
    if (!Window || !Window->ClientSize(width, height) || width <= 0 || height <= 0)
        FDisplayMode = dmRenderless;
}

TDisplayMode TCustomMediaGraphRenderer::DisplayMode() const
{
    const std::lock_guard lock(FLock);
    return FDisplayMode;
}

void TCustomMediaGraphRenderer::SetDisplayMode(TDisplayMode Value)
{
    const std::lock_guard lock(FLock);
    FDisplayMode = Value;
}

HRESULT TCustomMediaGraphRenderer::UpdateVideoOutputState()
{
    const std::lock_guard lock(FLock);
    int width = 0, height = 0;
    // Output stays on when there is no window or its size is unknown or empty. Otherwise it
    // follows visibility, so a hidden 640x480 window stops the pipeline.
    const bool show = !FWindow || !FWindow->ClientSize(width, height) || width <= 0 || height <= 0 || FWindow->Visible();
    return SetMediaOutputState(show);
}

HRESULT TCustomMediaGraphRenderer::CreateVideoRenderer(std::string& Description)
{
    // Embedded: a sink that draws into the window; renderless: the mailbox, for the render thread.
    if (FDisplayMode == dmEmbeded && FWindow)
        Description = "videoconvert ! ximagesink name=screen force-aspect-ratio=true";
    else
        Description = "videoconvert ! appsink name=video";
    Trace(*this, TEventType::Information, "Video Rendererer %s initialized", Description);
    return S_OK;
}

HRESULT TCustomMediaGraphRenderer::CreateAudioRenderer(std::string& Description)
{
    Description = "audioconvert ! audioresample ! autoaudiosink";
    Trace(*this, TEventType::Information, "Audio Rendererer %s initialized", Description);
    return S_OK;
}

// For source "v4l2src" in renderless mode this appends "v4l2src ! queue leaky=downstream
// max-size-buffers=2 ! videoconvert ! appsink name=video ".
HRESULT TCustomMediaGraphRenderer::BuildVideoGraph(std::string& Description)
{
    std::string renderer;
    if (const HRESULT result = CreateVideoRenderer(renderer); Failed(result))
        return result;
    // The newest frame only: a queue that drops the old ones keeps the picture from ever falling behind.
    Description += FVideoSource + " ! queue leaky=downstream max-size-buffers=2 ! " + renderer + " ";
    return S_OK;
}

HRESULT TCustomMediaGraphRenderer::BuildAudioGraph(std::string& Description)
{
    std::string renderer;
    if (const HRESULT result = CreateAudioRenderer(renderer); Failed(result))
        return result;
    // Audio uses a plain queue that drops nothing, unlike the video branch.
    Description += FAudioSource + " ! queue ! " + renderer + " ";
    return S_OK;
}

// The element named "screen" exists only in the embedded branch. Its overlay is bound to the
// window's native handle here, before any Play.
HRESULT TCustomMediaGraphRenderer::ConfigurePipeline(TMediaPipeline& Pipeline)
{
    if (GstElement* screen = Pipeline.Element("screen"); screen && FWindow)
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(screen), FWindow->NativeHandle());
    if (AutoStart) {
        // With AutoStart, only renderless graphs start here. Embedded graphs return S_OK without
        // playing, and their output is switched through SetMediaOutputState.
        const HRESULT result = FDisplayMode == dmRenderless ? Pipeline.Play() : S_OK;
        if (Failed(result))
            SetLastError(Pipeline.LastError());
        return result;
    }
    return S_OK;
}

TPipelineOptions TCustomMediaGraphRenderer::PipelineOptions()
{
    TPipelineOptions options = TCustomMediaGraph::PipelineOptions();
    // The mailbox belongs to the renderer, which must outlive the pipeline that receives this
    // pointer.
    options.Mailbox = FMailbox.get();
    options.OnFrame = [this] {
        // OnFrame is checked at each frame, so it may be assigned after Initialize.
        if (OnFrame)
            OnFrame();
    };
    return options;
}

// ---------------------------------------------------------------------------------------------------
// The capture

HRESULT TCustomMediaGraphCapture::CreateVideoSource(std::string& Description)
{
    std::optional<TMediaSourceInfo> source;
    try {
        // An exception from the lookup leaves source empty, so it is handled as a device not
        // found.
        source = FindVideoSource(VideoCaptureDevice, VideoCaptureDeviceID);
    } catch (const std::exception& e) {
        SetLastError(e.what());
    }
    if (!source) {
        Trace(*this, TEventType::Warning, "Video Capture device %s (%s) not found", VideoCaptureDevice, VideoCaptureDeviceID);
        SetLastError("Video Capture device " + VideoCaptureDevice + " (" + VideoCaptureDeviceID + ") not found");
        return E_FAIL;
    }
    Description = SourceDescription(*source);
    // DescribeError uses this name, falling back to the device ID when no device name was given.
    FVideoSourceName = VideoCaptureDevice.empty() ? source->ID : VideoCaptureDevice;
    return S_OK;
}

std::string TCustomMediaGraphCapture::DescribeError(const std::string& Text) const
{
    // The source's element is named "source" in every description.
    constexpr std::string_view element = "source: ";
    // rfind with position 0 is a prefix test. Texts that do not start with "source: " are returned
    // unchanged.
    if (Text.rfind(element, 0) != 0)
        return Text;
    // With name "Cam", "source: Device busy" becomes "Video Capture device Cam: Device busy".
    return "Video Capture device " + FVideoSourceName + ": " + Text.substr(element.size());
}

HRESULT TCustomMediaGraphCapture::CreateAudioSource(std::string& Description)
{
    // Sound comes from the system's default input unless a device is named.
    if (AudioCaptureDevice.find_first_of("\"\\") != std::string::npos) {
        Trace(*this, TEventType::Warning, "Audio Capture device %s (%s) not found", AudioCaptureDevice, AudioCaptureDeviceID);
        return E_FAIL;
    }
    // For example, device "Mic" gives pulsesrc device="Mic".
    Description = AudioCaptureDevice.empty() ? "autoaudiosrc" : "pulsesrc device=\"" + AudioCaptureDevice + "\"";
    return S_OK;
}
