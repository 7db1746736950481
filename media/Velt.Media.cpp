/*
 * Drives the media server and the view that paints its video. The server builds one pipeline whose
 * video splits at a tee into a preview branch and a recording branch shut by the valve "recvalve".
 * A recording asked for before the graph exists is kept as mrsSuspended and started in
 * ConfigurePipeline. The recorder is handed between threads under FRecorderLock, so the sample
 * callback on the streaming thread and FinishRecorder never both use a freed one. Bus errors and
 * recorder errors end a recording; in live mode the watch thread then looks for the source every
 * second and rebuilds the graph once it is back. The view takes the newest frame from the mailbox
 * on the render thread, copies it into a streamed texture that follows the frame's size, and
 * stretches it over its area.
 */
#include "Velt.Media.h"

#include "Diagnostics.Log.h"
#include "Platform.Gfx.Device.h"
#include "Platform.Media.Riff.h"
#include "Render.Renderer.h"
#include "Render.Thread.h"

#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace {

// Who made a recording, in its tags.
constexpr const char* ProductFamily = "Velt";
constexpr const char* AuthorName = "Velt QuelmLite developers";
constexpr const char* AuthorWebAddress = "https://velt.example.org/quelmlite";

// The UTC date and time as ISO 8601, and the whole days since 30 December 1899.
std::pair<std::string, std::int64_t> RecordingDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Integer division drops the part of the current day: at now = 0 the day is 25569, and at now
    // = 1,000,000 seconds (11 whole days) it is 25580.
    constexpr std::int64_t DaysFrom1899To1970 = 25569;
    return {text, DaysFrom1899To1970 + static_cast<std::int64_t>(now) / 86400};
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The media server

TMediaServer::TMediaServer() : FWatch([this] { Watch(); }) {}

TMediaServer::~TMediaServer()
{
    // The watch thread is joined first because it may call Rebuild or EndFailedRecording on this
    // object; the recorder is finished before the graph goes.
    StopWatching();
    FinishRecorder();
    Finalize();   // here, while the overrides the bus thread calls still exist
}

HRESULT TMediaServer::Rebuild()
{
    const std::lock_guard lock(FLock);
    // Paused counts as running, so a paused graph comes back playing. FLock is recursive and held
    // across Finalize and Initialize, so no other caller sees the graph half built.
    const bool running = Pipeline() && Pipeline()->State() != TPipelineState::Stopped;
    Finalize();
    const HRESULT result = Initialize();
    if (Succeeded(result) && running)
        return SetMediaOutputState(true);
    return result;
}

HRESULT TMediaServer::SetSourceMode(TMediaSourceMode Value)
{
    const std::lock_guard lock(FLock);
    if (Value == FSourceMode)
        return S_OK;
    FSourceMode = Value;
    // Before Initialize the new mode is only stored (E_PENDING) and takes effect when the graph is
    // first built.
    return Initialized() ? Rebuild() : E_PENDING;
}

TMediaSourceMode TMediaServer::SourceMode() const
{
    const std::lock_guard lock(FLock);
    return FSourceMode;
}

// --- Recording

HRESULT TMediaServer::StartRecording(const std::string& FileName)
{
    const std::lock_guard lock(FLock);
    // S_FALSE while a recording runs, is paused, or is still only a pending request.
    if (FRecordingState != mrsStopped)
        return S_FALSE;
    FRecordingFileName = FileName;
    FRecordingState = mrsSuspended;   // a request, answered when the graph is built
    // E_PENDING: ConfigurePipeline starts the recorder once the graph is built.
    if (!Initialized())
        return E_PENDING;
    const HRESULT result = StartRecorder();
    // A failed start drops the request, so StartRecording can be called again.
    if (Failed(result))
        FRecordingState = mrsStopped;
    return result;
}

HRESULT TMediaServer::StartRecorder()
{
    // Tags are made for each recording, so the date is the moment it starts.
    std::vector<TAviTag> tags;
    WriteTags(tags);
    std::shared_ptr<TMediaRecorder> recorder;
    try {
        // The recorder's own errors (a full disk, a failed write) end the recording on the watch's thread:
        // the recorder cannot be finished on a thread of its own.
        recorder = std::make_shared<TMediaRecorder>(FRecordingFileName, FVideoEncoderName, tags, [this](TPipelineEvent Event, const std::string& Text) {
            if (Event != TPipelineEvent::Error)
                return;
            {
                const std::lock_guard lock(FWatchLock);
                // Only the text is stored here; Watch sees it and ends the recording through
                // EndFailedRecording.
                FRecorderError = Text;
            }
            FWatchSignal.notify_all();
        });
    } catch (const EMediaError& e) {
        SetLastError(e.what());
        Trace(*this, TEventType::Warning, "Failed to set write file \"%s\": %s", FRecordingFileName, e.what());
        return E_FAIL;
    }
    {
        // From here OnRecordSample pushes samples to this recorder, but the valve stays shut until
        // the hook succeeds, so a failing hook leaves a file with no frames.
        const std::lock_guard lock(FRecorderLock);
        FRecorder = std::move(recorder);
    }
    if (const HRESULT hook = RecordingGraphBuilt(); Failed(hook)) {
        // The state is not reset here: StartRecording and ConfigurePipeline set mrsStopped when
        // this returns a failure.
        FinishRecorder();
        return hook;
    }
    SetValve(true);
    FRecordingState = mrsRecording;
    Trace(*this, TEventType::Information, "Recording into \"%s\"", FRecordingFileName);
    return S_OK;
}

void TMediaServer::SetValve(bool Open)
{
    const std::lock_guard lock(FLock);
    // Without a pipeline or a "recvalve" element nothing changes. drop=FALSE lets the recording
    // branch pass frames.
    if (TMediaPipeline* pipeline = Pipeline())
        if (GstElement* valve = pipeline->Element("recvalve"))
            g_object_set(valve, "drop", Open ? FALSE : TRUE, nullptr);
}

bool TMediaServer::FinishRecorder()
{
    std::shared_ptr<TMediaRecorder> recorder;
    {
        const std::lock_guard lock(FRecorderLock);
        // Moving the recorder out leaves FRecorder null, so the sample callback stops pushing and
        // a second call returns false. Finish runs outside the lock, so a slow finish does not
        // block the streaming thread.
        recorder = std::move(FRecorder);
    }
    if (!recorder)
        return false;
    const HRESULT finished = recorder->Finish();
    FLastRecordingFrames = recorder->FramesPushed();
    if (Failed(finished)) {
        SetLastError(recorder->LastError());
        Trace(*this, TEventType::Warning, "The recording \"%s\" ended badly: %s", recorder->FileName(), recorder->LastError());
    } else {
        Trace(*this, TEventType::Information, "Recorded %d frames into \"%s\"", static_cast<int>(recorder->FramesPushed()), recorder->FileName());
    }
    // True when the recorder failed; StopRecording turns that into E_FAIL.
    return recorder->Failed();
}

HRESULT TMediaServer::StopRecording()
{
    {
        const std::lock_guard lock(FRecorderLock);
        // S_FALSE also for a pending request that has no recorder yet.
        if (FRecordingState == mrsStopped || !FRecorder)
            return S_FALSE;
    }
    if (const HRESULT hook = BeforeStopRecording(); Failed(hook))
        return hook;
    // The valve is shut first, so no new frames enter the recording branch while the file is
    // finished.
    SetValve(false);
    FRecordingState = mrsStopped;
    return FinishRecorder() ? E_FAIL : S_OK;
}

HRESULT TMediaServer::PauseRecording()
{
    // A pause keeps the recorder and its file open; ResumeRecording goes on writing the same file.
    if (FRecordingState != mrsRecording)
        return S_FALSE;
    if (const HRESULT hook = BeforePauseRecording(); Failed(hook))
        return hook;
    // Video only: a media without sound has no sound to stop.
    SetValve(false);
    FRecordingState = mrsSuspended;
    return S_OK;
}

HRESULT TMediaServer::ResumeRecording()
{
    {
        const std::lock_guard lock(FRecorderLock);
        // A pending request is mrsSuspended too, but has no recorder, so it cannot be resumed.
        if (FRecordingState != mrsSuspended || !FRecorder)
            return S_FALSE;
    }
    if (const HRESULT hook = BeforeResumeRecording(); Failed(hook))
        return hook;
    SetValve(true);
    FRecordingState = mrsRecording;
    return S_OK;
}

TMediaRecordingState TMediaServer::RecordingState() const
{
    return FRecordingState;
}

void TMediaServer::WriteTags(std::vector<TAviTag>& Tags)
{
    const auto [date, day] = RecordingDate();
    // Replaces the text of the first tag with that ID or appends one, so IDs written here do not
    // repeat an entry Tags already holds.
    const auto set = [&](const std::string& ID, const std::string& Text) {
        for (TAviTag& tag : Tags)
            if (tag.first == ID) {
                tag.second = Text;
                return;
            }
        Tags.emplace_back(ID, Text);
    };
    set("DTIM", date);
    set("ICRD", std::to_string(day));
    for (const char* id : {"GENR", "IGNR", "IKEY"})
        set(id, "FPV");
    set("ISGN", "RC");
    set("ICOP", ProductFamily);
    set("IENG", AuthorName);
    // Tag IDs are four characters, hence the space in "URL ".
    for (const char* id : {"IMIU", "URL ", "TURL"})
        set(id, AuthorWebAddress);
    set("PRT1", "1");
    set("PRT2", "1");
}

// --- Playback

HRESULT TMediaServer::StartPlayback(const std::string& FileName)
{
    const std::lock_guard lock(FLock);
    // Stored before the hook, so BeforeStartPlayback can read the new name.
    FPlaybackFileName = FileName;
    if (const HRESULT hook = BeforeStartPlayback(); Failed(hook))
        return hook;
    // A new file starts at normal speed and not at its end.
    FPlaybackEnded = false;
    FRate = 1;
    // Already in playback mode: a rebuild loads the new file. Otherwise the mode change rebuilds,
    // or answers E_PENDING before Initialize.
    if (FSourceMode == msmPlayback)
        return Initialized() ? Rebuild() : E_PENDING;
    return SetSourceMode(msmPlayback);
}

HRESULT TMediaServer::StopPlayback()
{
    const std::lock_guard lock(FLock);
    if (FSourceMode != msmPlayback)
        return S_FALSE;
    if (const HRESULT hook = BeforeStopPlayback(); Failed(hook))
        return hook;
    // Only the pipeline stops; the source mode stays msmPlayback, so ResumePlayback can play it
    // again.
    return Pipeline() ? Pipeline()->Stop() : E_FAIL;
}

HRESULT TMediaServer::ResumePlayback()
{
    const std::lock_guard lock(FLock);
    return Pipeline() ? Pipeline()->Play() : E_FAIL;
}

HRESULT TMediaServer::PausePlayback()
{
    const std::lock_guard lock(FLock);
    return Pipeline() ? Pipeline()->Pause() : E_FAIL;
}

HRESULT TMediaServer::SetPlaybackRate(double Value)
{
    const std::lock_guard lock(FLock);
    // No pipeline gives E_FAIL; NaN or an infinite rate gives E_INVALIDARG.
    if (!Pipeline() || !std::isfinite(Value))
        return Pipeline() ? E_INVALIDARG : E_FAIL;
    // GStreamer takes no rate 0: a rate too small to move the picture is a pause.
    if (std::abs(Value) < 0.01)
        return Pipeline()->Pause();
    FRate = Value;
    // The new rate applies from where the stream is now; an unknown position seeks to 0.
    const std::int64_t at = Pipeline()->Position().value_or(0);
    HRESULT result = Pipeline()->Seek(Value, at);
    // A paused or stopped pipeline is started, so a rate change always means playing.
    if (Succeeded(result) && Pipeline()->State() != TPipelineState::Playing)
        result = Pipeline()->Play();
    if (Failed(result))
        SetLastError(Pipeline()->LastError());
    return result;
}

HRESULT TMediaServer::SeekPlayback(std::int64_t Position)
{
    const std::lock_guard lock(FLock);
    if (!Pipeline())
        return E_FAIL;
    FPlaybackEnded = false;
    // The current rate is kept, so a seek does not reset the speed.
    return Pipeline()->Seek(FRate, Position);
}

TMediaPlaybackState TMediaServer::PlaybackState() const
{
    const std::lock_guard lock(FLock);
    // In live mode this always reports stopped.
    if (FSourceMode != msmPlayback || !Pipeline())
        return mpsStopped;
    switch (Pipeline()->State()) {
    case TPipelineState::Playing: return mpsPlaying;
    case TPipelineState::Paused: return mpsSuspended;
    default: return mpsStopped;
    }
}

std::optional<std::int64_t> TMediaServer::Duration() const
{
    const std::lock_guard lock(FLock);
    return Pipeline() ? Pipeline()->Duration() : std::nullopt;
}

std::optional<std::int64_t> TMediaServer::Position() const
{
    const std::lock_guard lock(FLock);
    return Pipeline() ? Pipeline()->Position() : std::nullopt;
}

std::optional<std::int64_t> TMediaServer::ShownPosition() const noexcept
{
    // The time of the frame the render thread last took, which can lag Position; no FLock is
    // taken.
    return Mailbox()->TakenTime();
}

// --- Properties

std::string TMediaServer::RecordingFileName() const
{
    const std::lock_guard lock(FLock);
    return FRecordingFileName;
}

std::string TMediaServer::PlaybackFileName() const
{
    const std::lock_guard lock(FLock);
    return FPlaybackFileName;
}

std::string TMediaServer::VideoEncoderName() const
{
    const std::lock_guard lock(FLock);
    return FVideoEncoderName;
}

void TMediaServer::SetVideoEncoderName(const std::string& Value)
{
    const std::lock_guard lock(FLock);
    FVideoEncoderName = Value;
}

TTimeFormat TMediaServer::PreferedTimeFormat() const
{
    const std::lock_guard lock(FLock);
    return FPreferedTimeFormat;
}

std::uint32_t TMediaServer::MediaCaps() const
{
    const std::lock_guard lock(FLock);
    return FMediaCaps;
}

void TMediaServer::SetFrameEvent(std::unique_ptr<IFrameEvent> Value)
{
    const std::lock_guard lock(FLock);
    // Null becomes a TNoFrameEvent, so the frame callback can call Pulse without a check.
    FFrameEvent = Value ? std::move(Value) : std::make_unique<TNoFrameEvent>();
}

// --- The graph's steps

HRESULT TMediaServer::CreateVideoSource(std::string& Description)
{
    // Live: the capture class finds the device by name and identifier.
    if (FSourceMode == msmLive)
        return TCustomMediaGraphCapture::CreateVideoSource(Description);
    std::error_code ec;
    // A missing path or a directory fails here, with a message for the user, before any pipeline
    // is made.
    if (!std::filesystem::is_regular_file(FPlaybackFileName, ec)) {
        const std::string why = ec ? ec.message() : std::string("not a file");
        SetLastError("Failed to load file \"" + FPlaybackFileName + "\": " + why);
        Trace(*this, TEventType::Warning, "Failed to load file \"%s\": %s", FPlaybackFileName, why);
        return E_FAIL;
    }
    // A recording whose program died has no index: it is given one, so that what it holds plays.
    try {
        // An error while reading or repairing is only traced; decodebin still gets to try the
        // file.
        if (!ReadAviFile(FPlaybackFileName).Finalised) {
            const TAviRepair repair = RepairAviFile(FPlaybackFileName);
            if (repair.Repaired)
                Trace(*this, TEventType::Warning, "\"%s\" was never finished: its index was rebuilt (%d frames)", FPlaybackFileName,
                      static_cast<int>(repair.Frames));
        }
    } catch (const EAviError& e) {
        Trace(*this, TEventType::Information, "Not an AVI recording of ours: %s", e.what());
    }
    // The decoder is named so BuildAudioGraph can link its audio output as "decoder."; the file's
    // location is set in ConfigurePipeline.
    Description = "filesrc name=file ! decodebin name=decoder decoder. ! video/x-raw";
    return S_OK;
}

HRESULT TMediaServer::BuildVideoGraph(std::string& Description)
{
    std::string renderer;
    if (const HRESULT result = CreateVideoRenderer(renderer); Failed(result))
        return result;
    // Live, the preview takes the newest frame and the recorder may lose one rather than hold the camera
    // up; a file waits for both, and keeps its frames while paused. The recorder's branch is shut by its
    // valve until a recording runs (its sink then waits for nothing).
    const std::string leaky = FSourceMode == msmLive ? " leaky=downstream" : "";
    // "recvalve" is the element SetValve looks up, and "record" is the recording branch's sink.
    Description += FVideoSource + " ! tee name=split split. ! queue max-size-buffers=2" + leaky + " ! " + renderer +
                   " split. ! queue max-size-buffers=8" + leaky +
                   " ! valve name=recvalve drop=true drop-mode=forward-sticky-events ! appsink name=record async=false ";
    return S_OK;
}

HRESULT TMediaServer::BuildAudioGraph(std::string& Description)
{
    if (FSourceMode == msmPlayback) {
        std::string renderer;
        if (const HRESULT result = CreateAudioRenderer(renderer); Failed(result))
            return result;
        // Playback takes its sound from the decoder's second output; live mode uses the capture
        // sources.
        Description += "decoder. ! audio/x-raw ! queue ! " + renderer + " ";
        return S_OK;
    }
    return TCustomMediaGraphCapture::BuildAudioGraph(Description);
}

HRESULT TMediaServer::ConfigurePipeline(TMediaPipeline& Pipeline)
{
    if (FSourceMode == msmPlayback)
        g_object_set(Pipeline.Element("file"), "location", FPlaybackFileName.c_str(), nullptr);
    // No frame of the previous graph is taken and shown after the rebuild.
    Mailbox()->Clear();
    FPreferedTimeFormat = tfMediaTime;
    // A file can seek, report its duration and play backwards; a live source only reports its
    // position.
    FMediaCaps = FSourceMode == msmPlayback ? mcCanSeekAbsolute | mcCanSeekForwards | mcCanSeekBackwards | mcCanGetCurrentPos |
                                                  mcCanGetStopPos | mcCanGetDuration | mcCanPlayBackwards
                                            : mcCanGetCurrentPos;
    if (const HRESULT result = TCustomMediaGraphCapture::ConfigurePipeline(Pipeline); Failed(result))
        return result;
    // A recording asked for before the graph was built starts with it.
    if (FRecordingState != mrsStopped && !FRecorder) {
        if (const HRESULT result = StartRecorder(); Failed(result)) {
            FRecordingState = mrsStopped;
            return result;
        }
    } else if (FRecordingState == mrsRecording) {
        SetValve(true);
    }
    return S_OK;
}

TPipelineOptions TMediaServer::PipelineOptions()
{
    TPipelineOptions options = TCustomMediaGraphCapture::PipelineOptions();
    options.Sync = FSourceMode == msmPlayback;   // a file plays at its pace; a live source comes as it comes
    options.OnRecordSample = [this](_GstSample* Sample) {
        std::shared_ptr<TMediaRecorder> recorder;
        {
            const std::lock_guard lock(FRecorderLock);
            // The copy keeps the recorder alive through Push even if FinishRecorder moves it out
            // meanwhile.
            recorder = FRecorder;
        }
        if (recorder)
            recorder->Push(Sample);
    };
    options.OnFrame = [this] {
        // Both run on the streaming thread, the frame event first.
        FFrameEvent->Pulse();
        if (OnFrame)
            OnFrame();
    };
    return options;
}

void TMediaServer::GraphEvent(TPipelineEvent Event, const std::string& Text)
{
    // On the bus thread: never the graph's lock, which Finalize holds while it waits for this thread.
    TCustomMediaGraphCapture::GraphEvent(Event, Text);
    // The end of a file only sets a flag; a recording is not ended by it.
    if (Event == TPipelineEvent::EndOfStream) {
        FPlaybackEnded = true;
        return;
    }
    // Any other event is an error: the recording is finished and marked stopped.
    if (FRecordingState != mrsStopped) {
        FinishRecorder();   // what was written keeps its index
        FRecordingState = mrsStopped;
    }
    if (OnFailure)
        OnFailure(Text);
    // Only a live source is watched for; a failed file stays failed.
    if (FSourceMode == msmLive)
        WatchForTheSource();
}

void TMediaServer::EndFailedRecording(const std::string& Error)
{
    // Nothing to do when a bus error already finished the recording.
    if (FRecordingState == mrsStopped)
        return;
    SetValve(false);
    FinishRecorder();   // what was written keeps what it can
    FRecordingState = mrsStopped;
    SetLastError(Error);
    Trace(*this, TEventType::Warning, "The recording stopped: %s", Error);
    if (OnFailure)
        OnFailure(Error);
}

void TMediaServer::WatchForTheSource()
{
    {
        const std::lock_guard lock(FWatchLock);
        FSourceLost = true;
    }
    FWatchSignal.notify_all();
}

// The watch's thread: while the source is lost, it is looked for every second and the graph built again
// once it is back.
void TMediaServer::Watch()
{
    std::unique_lock lock(FWatchLock);
    while (!FWatchStop) {
        if (!FRecorderError.empty()) {
            // The exchange clears the text, so each error is handled once. The lock is released
            // because EndFailedRecording takes FLock through SetValve and calls OnFailure.
            const std::string error = std::exchange(FRecorderError, std::string());
            lock.unlock();
            EndFailedRecording(error);
            lock.lock();
            continue;
        }
        if (!FSourceLost) {
            // With no lost source the thread sleeps until it is signalled.
            FWatchSignal.wait(lock);
            continue;
        }
        // Wakes after a second, or earlier on stop or on any signal.
        FWatchSignal.wait_for(lock, std::chrono::seconds(1));
        if (FWatchStop || !FSourceLost)
            continue;
        // Unlocked during the search and rebuild: Rebuild takes FLock, and the bus thread may call
        // WatchForTheSource, which takes FWatchLock.
        lock.unlock();
        bool back = false;
        try {
            back = FindVideoSource(VideoCaptureDevice, VideoCaptureDeviceID).has_value();
        } catch (const std::exception&) {
        }
        // A found source whose rebuild fails stays lost and is tried again a second later.
        const bool rebuilt = back && Succeeded(Rebuild()) && Succeeded(SetMediaOutputState(true));
        if (rebuilt)
            Trace(*this, TEventType::Information, "Video Capture device %s is back", VideoCaptureDevice);
        lock.lock();
        if (rebuilt)
            FSourceLost = false;
    }
}

void TMediaServer::StopWatching()
{
    std::thread watch;
    {
        const std::lock_guard lock(FWatchLock);
        FWatchStop = true;
        // The thread is moved out under the lock and joined outside it, so Watch can still take
        // FWatchLock to see FWatchStop; a second call finds nothing to join.
        watch = std::move(FWatch);
    }
    FWatchSignal.notify_all();
    if (watch.joinable())
        watch.join();
}

// ---------------------------------------------------------------------------------------------------
// The video device view

TVideoDeviceView::TVideoDeviceView(TScenery& Scenery) : TDeviceView(Scenery)
{
    // Without a render thread no texture is registered, and Erase paints only the background.
    if (TRenderThread* thread = Renderer().RenderThread())
        if (Failed(thread->AddTexture("Video_" + FreshGuidText(), FVideoTexture)))
            throw std::runtime_error("the video texture cannot be registered");
}

TVideoDeviceView::~TVideoDeviceView()
{
    if (TRenderThread* thread = Renderer().RenderThread(); thread && FVideoTexture)
        thread->ReleaseTexture(FVideoTexture);
}

void TVideoDeviceView::SetMailbox(std::shared_ptr<TFrameMailbox> Mailbox)
{
    const std::lock_guard lock(FMailboxLock);
    FMailbox = std::move(Mailbox);
}

void TVideoDeviceView::TakeFrame(TGfxDevice& Device)
{
    std::shared_ptr<TFrameMailbox> mailbox;
    {
        const std::lock_guard lock(FMailboxLock);
        mailbox = FMailbox;
    }
    TRenderThread* thread = Renderer().RenderThread();
    // Nothing new in the mailbox, or an empty frame: the texture keeps the last frame, which Erase
    // paints again.
    if (!mailbox || !thread || !FVideoTexture || !mailbox->TakeInto(FFrame) || FFrame.Width <= 0 || FFrame.Height <= 0)
        return;
    std::shared_ptr<TGfxTexture> texture = thread->Textures().Resource(*FVideoTexture);
    // A new device, a new file or a stream that changed its resolution: a texture of the new size.
    if (!texture || texture->Width() != FFrame.Width || texture->Height() != FFrame.Height) {
        // The new texture replaces the old one under the same handle, gets its first frame at
        // once, and VideoTextureChanged is told.
        texture = Device.CreateStreamedTexture(FFrame.Width, FFrame.Height, TGfxFormat::X8R8G8B8);
        thread->Textures().SetResource(*FVideoTexture, texture);
        if (Succeeded(Device.UpdateStreamedTexture(*texture, FFrame.Pixels, FFrame.Stride)))
            ++FFramesShown;
        VideoTextureChanged();
        return;
    }
    // Same size: the texture is reused and only its pixels are updated.
    if (Succeeded(Device.UpdateStreamedTexture(*texture, FFrame.Pixels, FFrame.Stride)))
        ++FFramesShown;
}

HRESULT TVideoDeviceView::Erase(const std::shared_ptr<TGfxTexture>& Target)
{
    // The background is erased first and the frame drawn over it.
    const HRESULT erased = TDeviceView::Erase(Target);
    TGfxDevice* device = Renderer().Device();
    TRenderThread* thread = Renderer().RenderThread();
    if (!device || !thread || !FVideoTexture)
        return erased;
    TakeFrame(*device);
    // The last frame stays until a new one comes: the picture never flickers to the background.
    if (const std::shared_ptr<TGfxTexture> texture = thread->Textures().Resource(*FVideoTexture)) {
        const TRect area = Area();
        // The whole texture is stretched over Area with linear filtering; a failure is only
        // traced.
        if (Failed(device->StretchRect(texture.get(), nullptr, nullptr, &area, TGfxFilter::Linear)))
            Trace(*this, TEventType::Warning, "Failed to paint video");
    }
    return erased;
}
