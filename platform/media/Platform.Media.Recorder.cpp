#include "Platform.Media.Recorder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What avimux takes on its video pads, from its pad template.
GstCaps* MuxerVideoCaps()
{
    GstElementFactory* mux = gst_element_factory_find("avimux");
    if (!mux)
        return nullptr;
    GstCaps* caps = nullptr;
    for (const GList* t = gst_element_factory_get_static_pad_templates(mux); t; t = t->next) {
        auto* pad = static_cast<GstStaticPadTemplate*>(t->data);
        if (pad->direction == GST_PAD_SINK && std::string(pad->name_template).rfind("video", 0) == 0)
            caps = gst_static_caps_get(&pad->static_caps);
    }
    gst_object_unref(mux);
    return caps;
}

bool IsElementName(const std::string& Name)
{
    return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](unsigned char C) { return std::isalnum(C) || C == '_' || C == '-'; });
}

} // namespace

std::vector<std::string> ListVideoEncoders()
{
    StartGStreamer();
    std::vector<std::string> names;
    GstCaps* accepted = MuxerVideoCaps();
    if (!accepted)
        return names;
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER, GST_RANK_NONE);
    GList* usable = gst_element_factory_list_filter(all, accepted, GST_PAD_SRC, FALSE);
    for (const GList* f = usable; f; f = f->next)
        names.emplace_back(GST_OBJECT_NAME(f->data));
    gst_plugin_feature_list_free(usable);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(accepted);
    std::sort(names.begin(), names.end());
    if (const auto mjpeg = std::find(names.begin(), names.end(), DefaultVideoEncoder); mjpeg != names.end())
        std::rotate(names.begin(), mjpeg, mjpeg + 1);
    return names;
}

TMediaRecorder::TMediaRecorder(const std::string& FileName, const std::string& Encoder, std::vector<TAviTag> Tags, TPipelineEventHandler OnEvent)
    : FFileName(FileName), FTags(std::move(Tags))
{
    const std::string encoder = Encoder.empty() ? DefaultVideoEncoder : Encoder;
    const std::vector<std::string> encoders = ListVideoEncoders();
    if (!IsElementName(encoder) || std::find(encoders.begin(), encoders.end(), encoder) == encoders.end())
        throw EMediaError("unknown video encoder \"" + encoder + "\"; the installed ones are: " +
                          (encoders.empty() ? std::string("none") : [&] {
                              std::string list;
                              for (const std::string& e : encoders)
                                  list += (list.empty() ? "" : ", ") + e;
                              return list;
                          }()));
    // Asked here, so that a folder that is not there or not ours is told at once and plainly. Nothing is
    // written, and a file already there stays as it is until frames come to replace it.
    const bool existed = ::access(FileName.c_str(), F_OK) == 0;
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EMediaError("cannot record into \"" + FileName + "\": " + std::strerror(errno));
    ::close(fd);
    if (!existed)
        ::unlink(FileName.c_str());
    FEncoder = encoder;
    FOnEvent = std::move(OnEvent);
    Build();
}

void TMediaRecorder::Build()
{
    // The pipeline is made here, not with the first frame: making it loads the encoder's plugin, which for
    // some (libav's) takes a good part of a second that the capture's streaming thread must not wait.
    // Nothing touches the file until the pipeline plays.
    const std::string description = "appsrc name=input format=time is-live=true ! videoconvert ! videoscale ! videorate ! "
                                    "capsfilter name=size ! " + FEncoder + " ! avimux name=mux ! filesink name=file";
    TPipelineOptions options;
    options.OnEvent = FOnEvent;
    FPipeline = std::make_unique<TMediaPipeline>(description, std::move(options));
    FSource = FPipeline->Element("input");
    // 2 s of frames (256 MB at most) wait for a slow encoder; then the oldest go. appsrc's own limit of
    // 200 kB would hold less than one 1080p frame and drop frames at every hiccup of the encoder.
    g_object_set(FSource, "max-buffers", static_cast<guint64>(50), "max-bytes", static_cast<guint64>(256) << 20, "leaky-type",
                 2 /* downstream */, nullptr);
    GstElement* file = FPipeline->Element("file");
    g_object_set(file, "location", FFileName.c_str(), "buffer-mode", 2 /* unbuffered */, "sync", FALSE, nullptr);
    gst_tag_setter_add_tags(GST_TAG_SETTER(FPipeline->Element("mux")), GST_TAG_MERGE_REPLACE, GST_TAG_ISRC, AviTagPlaceholder().c_str(), nullptr);
    // The header is the file's first buffer: once the second comes the tags can go into it.
    GstPad* pad = gst_element_get_static_pad(file, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer Self) -> GstPadProbeReturn {
            auto* self = static_cast<TMediaRecorder*>(Self);
            if (++self->FBuffersWritten == 2)
                self->WriteTags();
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
}

void TMediaRecorder::Start(_GstCaps* Caps)
{
    // Everything the file's header says is fixed by the first frame: its size, its shape and its rate. A
    // source that changes its resolution, its pixel shape or its rate goes on being recorded as it began,
    // and videorate keeps the rate, repeating the last frame over a span without frames (a pause, frames a
    // slow encoder had to let go) so that the file lasts as long as the recording did.
    GstStructure* s = gst_caps_get_structure(Caps, 0);
    int width = 0, height = 0, rate = 0, scale = 1;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    if (!gst_structure_get_fraction(s, "framerate", &rate, &scale) || rate <= 0 || scale <= 0) {
        rate = 25;
        scale = 1;
    }
    GstCaps* fixed = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "pixel-aspect-ratio",
                                         GST_TYPE_FRACTION, 1, 1, "framerate", GST_TYPE_FRACTION, rate, scale, nullptr);
    g_object_set(FPipeline->Element("size"), "caps", fixed, nullptr);
    gst_caps_unref(fixed);
    FStarted = true;
    if (::Failed(FPipeline->Play())) {
        FPipeline->WaitForEnd(2000);
        throw EMediaError("cannot record into \"" + FFileName + "\": " + FPipeline->LastError());
    }
}

TMediaRecorder::~TMediaRecorder()
{
    Finish();
}

void TMediaRecorder::Push(_GstSample* Sample)
{
    const std::lock_guard lock(FPushLock);
    if (FFinished)
        return;
    GstBuffer* buffer = gst_sample_get_buffer(Sample);
    GstCaps* caps = gst_sample_get_caps(Sample);
    if (!buffer || !caps || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    if (!FStarted) {
        // The file is made when the first frame comes: a source that sends nothing replaces nothing.
        try {
            Start(caps);
        } catch (const EMediaError& e) {
            FFinished = true;
            {
                const std::lock_guard errorLock(FErrorLock);
                FError = e.what();
            }
            if (FOnEvent)
                FOnEvent(TPipelineEvent::Error, e.what());
            return;
        }
    }
    GstCaps* current = gst_app_src_get_caps(GST_APP_SRC(FSource));
    if (!current || !gst_caps_is_equal(current, caps))
        gst_app_src_set_caps(GST_APP_SRC(FSource), caps);
    if (current)
        gst_caps_unref(current);
    const auto pts = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
    if (FOrigin < 0)
        FOrigin = pts;
    if (pts < FOrigin)
        return;
    GstBuffer* frame = gst_buffer_copy(buffer);   // shares the pixels; only the times are its own
    GST_BUFFER_PTS(frame) = static_cast<GstClockTime>(pts - FOrigin);
    GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
    if (gst_app_src_push_buffer(GST_APP_SRC(FSource), frame) == GST_FLOW_OK)
        ++FFramesPushed;
}

HRESULT TMediaRecorder::Finish(int TimeoutMs)
{
    {
        const std::lock_guard lock(FPushLock);
        if (std::exchange(FFinished, true))
            return S_FALSE;
    }
    if (!FStarted) {
        const std::lock_guard lock(FErrorLock);
        if (FError.empty())
            FError = "no video came: nothing was recorded";
        return E_FAIL;
    }
    HRESULT result = S_OK;
    if (FPipeline->Failed()) {
        result = E_FAIL;
    } else if (gst_app_src_end_of_stream(GST_APP_SRC(FSource)) != GST_FLOW_OK || !FPipeline->WaitForEnd(TimeoutMs)) {
        const std::lock_guard lock(FErrorLock);
        FError = FPipeline->Failed() ? FPipeline->LastError() : "the recording did not finish in time";
        result = E_FAIL;
    }
    FPipeline->Stop();
    if (Succeeded(result) && FFramesPushed > 0)
        WriteTags();
    return result;
}

std::string TMediaRecorder::LastError() const
{
    {
        const std::lock_guard lock(FErrorLock);
        if (!FError.empty())
            return FError;
    }
    return FPipeline ? FPipeline->LastError() : std::string();
}

bool TMediaRecorder::Failed() const
{
    const std::lock_guard lock(FPushLock);
    if (FStarted && FPipeline->Failed())
        return true;
    const std::lock_guard errorLock(FErrorLock);
    return !FError.empty();
}

void TMediaRecorder::WriteTags()
{
    if (FTags.empty())
        return;
    try {
        WriteAviTags(FFileName, FTags);
        FTagsWritten = true;
    } catch (const EAviError& e) {
        const std::lock_guard lock(FErrorLock);
        FError = e.what();
    }
}
