#pragma once
// One recording: the frames of a capture, as they come, encoded (MJPEG unless told otherwise) and written
// into an AVI file by a pipeline of its own, so that ending the recording (end of stream, the index
// written, the file closed) never stops the preview. Frames keep their capture times: a span without
// frames (a paused recording) stays a span in the file, filled with the last frame, as the sensor
// recordings keep it as a gap. The file is written without buffering: a killed program leaves every
// frame written whole, for RepairAviFile.

#include "Platform.Media.Pipeline.h"
#include "Platform.Media.Riff.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _GstElement;

// The encoders a recording may use: installed GStreamer video encoders whose output avimux takes, MJPEG
// ("jpegenc") first.
std::vector<std::string> ListVideoEncoders();
constexpr const char* DefaultVideoEncoder = "jpegenc";

class TMediaRecorder {
public:
    // Encoder is one of ListVideoEncoders, "" for the default. The recording pipeline is made here, and it
    // and the file start with the first frame; tags are written into the file as soon as its header is, and again when it is
    // finished. Throws EMediaError naming the file or the encoder when it cannot record; the file is then
    // as it was. An error later comes to OnEvent (on a thread of GStreamer's, or the one that pushed).
    TMediaRecorder(const std::string& FileName, const std::string& Encoder, std::vector<TAviTag> Tags, TPipelineEventHandler OnEvent = {});
    ~TMediaRecorder();
    TMediaRecorder(const TMediaRecorder&) = delete;
    TMediaRecorder& operator=(const TMediaRecorder&) = delete;

    // On the capture's streaming thread. The first frame sets the picture size kept to the end and the
    // time origin.
    void Push(_GstSample* Sample);
    // Ends the stream and waits up to TimeoutMs for the file to be closed with its index and tags: S_OK,
    // S_FALSE when already finished, E_FAIL with LastError() (what was written stays, repairable; with no
    // frame at all, nothing was written).
    HRESULT Finish(int TimeoutMs = 10000);

    const std::string& FileName() const noexcept { return FFileName; }
    std::string LastError() const;
    std::uint64_t FramesPushed() const noexcept { return FFramesPushed; }
    bool Failed() const;

private:
    void Build();
    void Start(struct _GstCaps* Caps);
    void WriteTags();

    std::string FFileName, FEncoder;
    std::vector<TAviTag> FTags;
    TPipelineEventHandler FOnEvent;
    std::unique_ptr<TMediaPipeline> FPipeline;
    _GstElement* FSource = nullptr;   // the appsrc, owned by the pipeline
    mutable std::mutex FPushLock;     // Push against Finish; the pipeline is made under it
    bool FFinished = false;
    bool FStarted = false;            // the pipeline plays, and the file is made
    std::int64_t FOrigin = -1;        // the first frame's capture time, ns
    std::atomic<std::uint64_t> FFramesPushed{0}, FBuffersWritten{0};
    std::atomic<bool> FTagsWritten{false};
    mutable std::mutex FErrorLock;
    std::string FError;
};
