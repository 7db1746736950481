/*
 * Wraps a GStreamer pipeline parsed from a text description. The constructor connects the
 * callbacks of the appsinks named "video" and "record" and starts a bus thread. The callbacks run
 * on streaming threads: they copy frames into FSpare and post them to the mailbox, or pass
 * recorded samples to the handler. The bus thread turns error and end-of-stream messages into
 * FFailed or FEnded under FErrorLock, which wakes WaitForEnd and calls OnEvent. Times are
 * GStreamer's nanoseconds divided by 100.
 */
#include "Platform.Media.Pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Copies a sample into Frame (its buffer reused), rows packed to width × 4 bytes.
bool CopySample(GstSample* Sample, TVideoFrame& Frame)
{
    // Stamped before any check, so ArrivedAt is set even when the copy fails.
    Frame.ArrivedAt = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(Sample);
    GstBuffer* buffer = gst_sample_get_buffer(Sample);
    // The appsink's caps ask for BGRx; any other format returns false, and the frame is not
    // posted.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return false;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ))
        return false;
    Frame.Width = GST_VIDEO_INFO_WIDTH(&info);
    Frame.Height = GST_VIDEO_INFO_HEIGHT(&info);
    // The stride is packed: a 640-pixel row is 2560 bytes. GStreamer's stride may be larger
    // because of padding, which is why the rows are copied one by one.
    Frame.Stride = Frame.Width * 4;
    // When the size is unchanged, resize keeps the buffer, so a steady stream allocates nothing.
    Frame.Pixels.resize(static_cast<std::size_t>(Frame.Stride) * static_cast<std::size_t>(Frame.Height));
    const auto* source = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
    for (int y = 0; y < Frame.Height; ++y)
        std::memcpy(&Frame.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Frame.Stride)],
                    source + static_cast<std::ptrdiff_t>(y) * sourceStride, static_cast<std::size_t>(Frame.Stride));
    gst_video_frame_unmap(&mapped);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // Example: a PTS of 40,000,000 ns becomes 400,000. A PTS that is not valid becomes 0.
    Frame.Time = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / 100) : 0;
    return true;
}

} // namespace

// The appsinks' callbacks, on the streaming threads.
struct TPipelineCallbacks {
    static GstFlowReturn OnVideoSample(GstAppSink* Sink, gpointer Self)
    {
        auto* self = static_cast<TMediaPipeline*>(Self);
        GstSample* sample = gst_app_sink_pull_sample(Sink);
        if (!sample)
            return GST_FLOW_EOS;
        // The frame a pause or a seek showed comes again when the stream plays on: once is enough.
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // Compared by address with the buffer kept from the last preroll.
        const bool shown = buffer && buffer == self->FPrerolled;
        // The kept reference is released by the first sample after a preroll, so only that one
        // sample is compared.
        if (self->FPrerolled) {
            gst_buffer_unref(self->FPrerolled);
            self->FPrerolled = nullptr;
        }
        // Post hands FSpare back the mailbox's older buffer, ready for the next copy.
        if (!shown && self->FOptions.Mailbox && CopySample(sample, self->FSpare)) {
            self->FOptions.Mailbox->Post(self->FSpare);
            if (self->FOptions.OnFrame)
                self->FOptions.OnFrame();
        }
        gst_sample_unref(sample);
        // Returns OK even when the copy failed, so one bad frame does not stop the stream.
        return GST_FLOW_OK;
    }
    // A paused file shows the frame it stopped or was sought to.
    static GstFlowReturn OnVideoPreroll(GstAppSink* Sink, gpointer Self)
    {
        auto* self = static_cast<TMediaPipeline*>(Self);
        // Unlike OnVideoSample, this posts the frame without calling OnFrame.
        GstSample* sample = gst_app_sink_pull_preroll(Sink);
        if (!sample)
            return GST_FLOW_EOS;
        if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
            if (self->FPrerolled)
                gst_buffer_unref(self->FPrerolled);
            // The reference keeps the buffer alive, so its address cannot be reused by another
            // buffer before OnVideoSample compares it.
            self->FPrerolled = gst_buffer_ref(buffer);
        }
        if (self->FOptions.Mailbox && CopySample(sample, self->FSpare))
            self->FOptions.Mailbox->Post(self->FSpare);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    static GstFlowReturn OnRecordSample(GstAppSink* Sink, gpointer Self)
    {
        auto* self = static_cast<TMediaPipeline*>(Self);
        GstSample* sample = gst_app_sink_pull_sample(Sink);
        if (!sample)
            return GST_FLOW_EOS;
        // The handler borrows the sample: it is unreffed right after, so a handler that keeps it
        // must take its own reference.
        if (self->FOptions.OnRecordSample)
            self->FOptions.OnRecordSample(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

// gst_init_check can be called again; later calls return at once, so every entry point calls this.
void StartGStreamer()
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string message = error && error->message ? error->message : "unknown error";
        g_clear_error(&error);
        throw EMediaError("GStreamer cannot be started: " + message);
    }
}

// Sync is false, and there is no record handler and no OnFrame.
TMediaPipeline::TMediaPipeline(const std::string& Description, TFrameMailbox* Mailbox, TPipelineEventHandler OnEvent)
    : TMediaPipeline(Description, TPipelineOptions{Mailbox, false, std::move(OnEvent), {}, {}})
{
}

TMediaPipeline::TMediaPipeline(const std::string& Description, TPipelineOptions Options) : FOptions(std::move(Options))
{
    StartGStreamer();
    GError* error = nullptr;
    // gst_parse_launch can return a pipeline together with an error; here any error counts as
    // failure, and the partly built pipeline is released.
    GstElement* pipeline = gst_parse_launch(Description.c_str(), &error);
    if (error) {
        const std::string message = error->message ? error->message : "unknown error";
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        throw EMediaError("the pipeline \"" + Description + "\" cannot be built: " + message);
    }
    FPipeline = pipeline;
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(FPipeline), "video")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = TPipelineCallbacks::OnVideoSample;
        callbacks.new_preroll = TPipelineCallbacks::OnVideoPreroll;
        // BGRx, whatever the source gives: the converter before the sink turns it.
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
        // With max-buffers 1 and drop, the appsink keeps only the newest frame and discards older
        // ones while a callback is busy.
        g_object_set(sink, "caps", caps, "sync", FOptions.Sync ? TRUE : FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
        gst_caps_unref(caps);
        // The callbacks get this as user data; the destructor stops the pipeline before the object
        // goes away.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
    }
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(FPipeline), "record")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = TPipelineCallbacks::OnRecordSample;
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
    }
    // Started last, once FPipeline and FOptions are set.
    FBusThread = std::thread([this] { WatchBus(); });
}

TMediaPipeline::~TMediaPipeline()
{
    // Setting NULL first stops the streaming threads, so no callback touches this afterwards. The
    // bus thread then notices FStopping within one 50 ms poll.
    gst_element_set_state(FPipeline, GST_STATE_NULL);
    FStopping = true;
    if (FBusThread.joinable())
        FBusThread.join();
    gst_object_unref(FPipeline);
    if (FPrerolled)
        gst_buffer_unref(FPrerolled);
}

HRESULT TMediaPipeline::SetState(int State, const char* What)
{
    // Only a refusal at once is recorded here, and an earlier error text is kept rather than
    // overwritten.
    if (gst_element_set_state(FPipeline, static_cast<GstState>(State)) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard lock(FErrorLock);
        if (FLastError.empty())
            FLastError = std::string("the pipeline cannot ") + What;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TMediaPipeline::Play()
{
    {
        const std::lock_guard lock(FErrorLock);
        // Cleared so that a WaitForEnd after Play waits for this run's end, not for a previous
        // one.
        FEnded = false;
        FFailed = false;
    }
    return SetState(GST_STATE_PLAYING, "play");
}

HRESULT TMediaPipeline::Pause()
{
    return SetState(GST_STATE_PAUSED, "pause");
}

HRESULT TMediaPipeline::Stop()
{
    return SetState(GST_STATE_NULL, "stop");
}

HRESULT TMediaPipeline::WaitForState(int TimeoutMs)
{
    GstState state, pending;
    // Example: a TimeoutMs of 500 waits up to 500,000,000 ns.
    switch (gst_element_get_state(FPipeline, &state, &pending, static_cast<GstClockTime>(TimeoutMs) * GST_MSECOND)) {
    case GST_STATE_CHANGE_FAILURE: return E_FAIL;
    case GST_STATE_CHANGE_ASYNC: return S_FALSE;
    default: return S_OK;
    }
}

TPipelineState TMediaPipeline::State() const
{
    GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(FPipeline, &state, &pending, 0) == GST_STATE_CHANGE_FAILURE)
        return TPipelineState::Stopped;
    // A change under way counts as done: a paused file pipeline prerolls before it plays.
    const GstState target = pending != GST_STATE_VOID_PENDING ? pending : state;
    switch (target) {
    case GST_STATE_PLAYING: return TPipelineState::Playing;
    case GST_STATE_PAUSED: return TPipelineState::Paused;
    default: return TPipelineState::Stopped;
    }
}

HRESULT TMediaPipeline::Seek(double Rate, std::int64_t Position)
{
    // From 100 ns units to nanoseconds: a Position of 10,000,000 is 1 s. A negative Position is
    // clamped to 0.
    const auto at = static_cast<gint64>(std::max<std::int64_t>(0, Position)) * 100;
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // Backward, the stream plays from Position down to its start.
    const bool done = Rate >= 0 ? gst_element_seek(FPipeline, Rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_NONE, 0)
                                : gst_element_seek(FPipeline, Rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, at);
    const std::lock_guard lock(FErrorLock);
    if (done) {
        FEnded = false;   // a stream played to its end goes on from where it was sought
        return S_OK;
    }
    FLastError = "the stream cannot be sought";
    return E_FAIL;
}

std::optional<std::int64_t> TMediaPipeline::Position() const
{
    gint64 at = 0;
    // The query fails, for example, before the pipeline has prerolled; that gives nothing.
    if (!gst_element_query_position(FPipeline, GST_FORMAT_TIME, &at) || at < 0)
        return std::nullopt;
    return at / 100;
}

std::optional<std::int64_t> TMediaPipeline::Duration() const
{
    gint64 length = 0;
    if (!gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &length) || length < 0)
        return std::nullopt;
    return length / 100;
}

HRESULT TMediaPipeline::SendEndOfStream()
{
    return gst_element_send_event(FPipeline, gst_event_new_eos()) ? S_OK : E_FAIL;
}

bool TMediaPipeline::WaitForEnd(int TimeoutMs)
{
    std::unique_lock lock(FErrorLock);
    // The predicate also sees flags set before the wait began. After a time-out with neither flag
    // set, the result is false.
    FEndSignal.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return FEnded || FFailed; });
    return FEnded && !FFailed;
}

std::string TMediaPipeline::LastError() const
{
    const std::lock_guard lock(FErrorLock);
    return FLastError;
}

_GstElement* TMediaPipeline::Element(const char* Name) const
{
    GstElement* element = gst_bin_get_by_name(GST_BIN(FPipeline), Name);
    if (element)
        gst_object_unref(element);   // the pipeline keeps it alive
    return element;
}

std::vector<std::string> TMediaPipeline::Describe() const
{
    std::vector<std::string> names;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(FPipeline));
    GValue item = G_VALUE_INIT;
    // Each item holds a reference that g_value_reset drops before the next one.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        // An element without a factory is a bin.
        names.push_back(std::string(GST_OBJECT_NAME(element)) + " (" + (factory ? GST_OBJECT_NAME(factory) : "bin") + ")");
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    std::reverse(names.begin(), names.end());   // the iterator goes from the sinks up
    return names;
}

void TMediaPipeline::Fail(const std::string& Text)
{
    {
        const std::lock_guard lock(FErrorLock);
        FLastError = Text;
    }
    // An error ends the stream: the state says so, never "playing".
    gst_element_set_state(FPipeline, GST_STATE_NULL);
    Notify(TPipelineEvent::Error, Text);
}

void TMediaPipeline::Notify(TPipelineEvent Event, const std::string& Text)
{
    {
        const std::lock_guard lock(FErrorLock);
        (Event == TPipelineEvent::Error ? FFailed : FEnded) = true;
    }
    FEndSignal.notify_all();
    // Called outside FErrorLock, so the handler may call LastError without deadlocking.
    if (FOptions.OnEvent)
        FOptions.OnEvent(Event, Text);
}

void TMediaPipeline::WatchBus()
{
    GstBus* bus = gst_element_get_bus(FPipeline);
    while (!FStopping) {
        // The 50 ms time-out bounds how long the destructor's join waits. Messages of other types
        // are discarded by this call.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 50 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (!message)
            continue;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            // Example: an error from the element "file" reads "file: <message> (<last debug
            // line>)".
            const std::string source = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "pipeline";
            std::string text = source + ": " + (error && error->message ? error->message : "unknown error");
            // The debug text's last line says what was asked for ("No such file \"...\"").
            if (debug) {
                std::string detail = debug;
                // Debug text without a newline is kept whole.
                if (const auto newline = detail.find_last_of('\n'); newline != std::string::npos)
                    detail.erase(0, newline + 1);
                if (!detail.empty())
                    text += " (" + detail + ")";
            }
            g_clear_error(&error);
            g_free(debug);
            Fail(text);
        } else {
            Notify(TPipelineEvent::EndOfStream, "");
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}
