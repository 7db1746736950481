// The media server on GStreamer's test source, its own recordings and a local RTP H.264 sender: the life
// cycle's answers, recording while the preview goes on, playback with seeks and rates, errors that end a
// recording and keep what it wrote, and a lost source found again.

#include "Velt.Media.h"

#include "Eventually.h"
#include "NextFrame.h"
#include "TempFolder.h"
#include "Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A server on a 320×240 test pattern, video only.
struct TTestServer : TMediaServer {
    // VideoCaptureDeviceID takes the pattern spec, as "test:red:64x48" does elsewhere. Pipeline is
    // made public so tests can reach the GStreamer elements.
    explicit TTestServer(const std::string& Pattern = "test:smpte:320x240")
    {
        SetOptions(foVideo);
        VideoCaptureDeviceID = Pattern;
    }
    using TMediaServer::Pipeline;
};

// Returns the text of the first tag with that id. "(missing)" takes its place so a failed
// comparison still reads clearly.
std::string Tag(const TAviFileInfo& Info, const std::string& ID)
{
    for (const auto& [id, text] : Info.Tags)
        if (id == ID)
            return text;
    return "(missing)";
}

// Records Seconds of the test pattern into File.
void Record(const std::string& File, std::chrono::milliseconds Length)
{
    // Each ASSERT returns only from this helper, and the server is destroyed on the way out. The
    // calling test goes on unless it checks for a fatal failure itself.
    TTestServer server;
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    ASSERT_EQ(server.StartRecording(File), S_OK) << server.LastError();
    std::this_thread::sleep_for(Length);
    ASSERT_EQ(server.StopRecording(), S_OK) << server.LastError();
}

} // namespace

TEST(MediaServer, TheLifeCycleAnswersAsItShouldAndARedPatternShowsRed)
{
    TTestServer server("test:red:64x48");
    // Calls with nothing to act on answer S_FALSE, not an error, before initialisation and after
    // finalisation alike.
    EXPECT_EQ(server.Finalize(), S_FALSE) << "never initialised";
    EXPECT_EQ(server.PauseRecording(), S_FALSE);
    EXPECT_EQ(server.StopRecording(), S_FALSE);
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    EXPECT_EQ(server.Initialize(), S_FALSE);
    // Describe lists the pipeline's elements, and none may be about audio in a video-only server.
    for (const std::string& element : server.Describe())
        EXPECT_EQ(element.find("audio"), std::string::npos) << "video only, and yet " << element;
    EXPECT_EQ(server.PreferedTimeFormat(), tfMediaTime);
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    const auto frame = NextFrame(*server.Mailbox());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width, 64);
    // In the first pixel of the red pattern, byte 2 carries red at 255 and byte 1 green at 0.
    EXPECT_EQ(frame->Pixels[2], 255);
    EXPECT_EQ(frame->Pixels[1], 0);
    // A live source has no playback, so it reports stopped.
    EXPECT_EQ(server.PlaybackState(), mpsStopped) << "live";
    EXPECT_EQ(server.Finalize(), S_OK);
    EXPECT_EQ(server.Finalize(), S_FALSE);
}

TEST(MediaServer, ASourceThatIsNotThereIsToldByName)
{
    TMediaServer server;
    server.SetOptions(foVideo);
    server.VideoCaptureDevice = "No Such Camera";
    EXPECT_EQ(server.Initialize(), E_FAIL);
    EXPECT_EQ(server.LastError(), "Video Capture device No Such Camera () not found");
    EXPECT_EQ(server.SetMediaOutputState(true), E_FAIL);
    // 99999 is above 65535, the highest UDP port, so the source cannot be built.
    server.VideoCaptureDevice = "udp:99999";
    EXPECT_EQ(server.Initialize(), E_FAIL) << "no such port";
    // A playback asked for before Initialize waits for it. Initialize then fails on the missing
    // file and gives the system's reason.
    EXPECT_EQ(server.StartPlayback("/nonexistent/flight.avi"), E_PENDING);
    EXPECT_EQ(server.Initialize(), E_FAIL);
    EXPECT_EQ(server.LastError(), "Failed to load file \"/nonexistent/flight.avi\": No such file or directory");
}

TEST(MediaServer, StoppingARecordingKeepsThePreviewAndTheFileHasItsIndexAndTags)
{
    TempFolder folder;
    const std::string file = folder / "flight.avi";
    TTestServer server;
    // A recording asked for before the graph exists is held as suspended, and Initialize starts
    // it.
    EXPECT_EQ(server.StartRecording(file), E_PENDING) << "asked before the graph is built";
    EXPECT_EQ(server.RecordingState(), mrsSuspended);
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    EXPECT_EQ(server.RecordingState(), mrsRecording);
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.PauseRecording(), S_OK);
    // A second pause changes nothing and says so with S_FALSE.
    EXPECT_EQ(server.PauseRecording(), S_FALSE);
    EXPECT_EQ(server.RecordingState(), mrsSuspended);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.ResumeRecording(), S_OK);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(server.StopRecording(), S_OK) << server.LastError();
    EXPECT_EQ(server.RecordingState(), mrsStopped);

    // Posted counts frames handed to the preview. More than 5 new ones after the stop show the
    // preview still runs.
    const std::uint64_t shown = server.Mailbox()->Posted();
    EXPECT_TRUE(Eventually([&] { return server.Mailbox()->Posted() > shown + 5; }, 10s)) << "the preview stopped with the recording";

    const TAviFileInfo info = ReadAviFile(file);
    EXPECT_TRUE(info.Finalised);
    // One second recorded, one paused and one more recorded give 3 s, within 0.3.
    EXPECT_NEAR(info.Duration, 3.0, 0.3) << "the paused second is kept";
    for (const char* id : {"GENR", "IGNR", "IKEY"})
        EXPECT_EQ(Tag(info, id), "FPV") << id;
    EXPECT_EQ(Tag(info, "ISGN"), "RC");
    EXPECT_EQ(Tag(info, "PRT1"), "1");
    EXPECT_EQ(Tag(info, "ICOP"), "Velt");
    EXPECT_EQ(Tag(info, "DTIM").size(), 20u) << Tag(info, "DTIM");
    EXPECT_GT(std::stoll(Tag(info, "ICRD")), 46000) << "days since the end of 1899";
    EXPECT_EQ(Tag(info, "URL "), Tag(info, "IMIU"));
}

TEST(MediaServer, PlaybackSeeksPlaysBackwardAndTellsItsEnd)
{
    TempFolder folder;
    const std::string file = folder / "flight.avi";
    Record(file, 3s);
    TTestServer server;
    // As with recording, a playback asked for before Initialize is pending.
    ASSERT_EQ(server.StartPlayback(file), E_PENDING);
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    EXPECT_EQ(server.MediaCaps() & mcCanPlayBackwards, mcCanPlayBackwards);
    ASSERT_EQ(server.PausePlayback(), S_OK);
    // Duration stays empty until the file is read, so this wait covers both the pause and the
    // length.
    ASSERT_TRUE(Eventually([&] { return server.PlaybackState() == mpsSuspended && server.Duration(); }, 10s));
    // Times are in units of 100 ns, so 3 s is 30,000,000, hence the division by 1e7.
    EXPECT_NEAR(*server.Duration() / 1e7, 3.0, 0.15);

    // 10,000,000 units is 1 s.
    ASSERT_EQ(server.SeekPlayback(10'000'000), S_OK);
    // Clearing drops frames from before the seek, so NextFrame sees only new ones.
    server.Mailbox()->Clear();
    ASSERT_EQ(server.ResumePlayback(), S_OK);
    auto frame = NextFrame(*server.Mailbox());
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->Time / 1e7, 1.0, 0.041) << "the first frame after a seek to 1 s";
    EXPECT_EQ(server.ShownPosition(), frame->Time) << "the media clock gives the frame on screen";
    EXPECT_EQ(server.PlaybackState(), mpsPlaying);

    // Rate -1 plays backward at normal speed, so each frame taken must be earlier than the one
    // before.
    ASSERT_EQ(server.SetPlaybackRate(-1), S_OK) << server.LastError();
    server.Mailbox()->Clear();
    std::vector<std::int64_t> times;
    Eventually([&] {
        if (const auto f = server.Mailbox()->Take())
            times.push_back(f->Time);
        return times.size() >= 5;
    }, 10s);
    ASSERT_GE(times.size(), 5u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i], times[i - 1]) << "backward, frame " << i;

    EXPECT_EQ(server.SetPlaybackRate(0.001), S_OK);
    EXPECT_TRUE(Eventually([&] { return server.PlaybackState() == mpsSuspended; }, 10s)) << "too slow to move: a pause";
    // At four times speed the rest of a 3 s file lasts under a second, well inside the wait.
    ASSERT_EQ(server.SetPlaybackRate(4), S_OK);
    EXPECT_TRUE(Eventually([&] { return server.PlaybackEnded(); }, 10s));
    EXPECT_EQ(server.StopPlayback(), S_OK);
    EXPECT_EQ(server.PlaybackState(), mpsStopped);
}

TEST(MediaServer, AnErrorEndsTheRecordingKeepsWhatItWroteAndTheSourceComesBack)
{
    TempFolder folder;
    const std::string file = folder / "flight.avi";
    TTestServer server;
    // The callback writes told and the test reads it under the same lock, since the callback need
    // not run on the test's thread.
    std::mutex lock;
    std::string told;
    server.OnFailure = [&](const std::string& Text) {
        const std::lock_guard guard(lock);
        told = Text;
    };
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    ASSERT_EQ(server.StartRecording(file), S_OK) << server.LastError();
    std::this_thread::sleep_for(1s);
    // The recorder starts with the first frame, which a sanitizer build makes slow: frames in the file first.
    ASSERT_TRUE(Eventually([&] {
        std::error_code ec;
        // On error file_size returns the largest uintmax_t, which exceeds 300,000, so ec must also
        // be clear.
        return std::filesystem::file_size(file, ec) > 300'000 && !ec;
    }, 20s));

    // What a camera pulled out says.
    GstElement* source = server.Pipeline()->Element("source");
    ASSERT_NE(source, nullptr);
    // The reference held around the post keeps the element alive while its message is built and
    // sent.
    gst_object_ref(source);
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "Could not read from resource.");
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, "the camera was unplugged"));
    // gst_message_new_error copies the GError, so it is freed right after the post.
    g_error_free(error);
    gst_object_unref(source);

    ASSERT_TRUE(Eventually([&] {
        const std::lock_guard guard(lock);
        return !told.empty();
    }, 10s));
    {
        const std::lock_guard guard(lock);
        EXPECT_NE(told.find("Could not read from resource"), std::string::npos) << told;
    }
    // The error must end the recording and leave the file with its index.
    EXPECT_EQ(server.RecordingState(), mrsStopped) << "still \"recording\"";
    const TAviFileInfo info = ReadAviFile(file);
    EXPECT_TRUE(info.Finalised) << "what was written keeps its index";
    EXPECT_GT(info.Duration, 0.5);

    // The source is back (the test pattern always is): the capture starts again by itself.
    server.Mailbox()->Clear();
    // Frames arriving after the clear show the capture restarted by itself.
    EXPECT_TRUE(NextFrame(*server.Mailbox()).has_value()) << "the capture did not come back";
}

TEST(MediaServer, ARecordingWhoseProgramDiedPlays)
{
    TempFolder folder;
    const std::string file = folder / "flight.avi";
    Record(file, 2s);
    // The muxer's first header, the frames, no index: what a killed program leaves.
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // "movi" sits 8 bytes after the start of its LIST header, past the fourcc and the size.
    const std::size_t movi = bytes.find("movi") - 8;
    // Cutting at "idx1" drops the index and everything after it.
    bytes.resize(bytes.rfind("idx1"));
    // Writes V little-endian into the four bytes at At.
    const auto put = [&](std::size_t At, std::uint32_t V) {
        for (int i = 0; i < 4; ++i)
            bytes[At + i] = static_cast<char>(V >> (8 * i));
    };
    // Rewrites the sizes as a muxer's first header has them: the RIFF ends just after the "movi"
    // fourcc, and the LIST holds only those 4 bytes. With "movi" at 2048, movi is 2040, and the
    // RIFF size 2044 covers bytes 8 to 2051.
    put(4, static_cast<std::uint32_t>(movi + 4));
    put(movi + 4, 4);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    TTestServer server;
    // The pending answer goes unchecked; Initialize's answer is checked.
    server.StartPlayback(file);
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.PausePlayback(), S_OK);
    ASSERT_TRUE(Eventually([&] { return server.Duration().has_value(); }, 10s));
    // Even with headers that claim no frames, the length read must exceed 1.5 of the 2 s recorded.
    EXPECT_GT(*server.Duration() / 1e7, 1.5);
}

TEST(MediaServer, AnRtpH264StreamFromALocalSenderIsShown)
{
    // The sender: the test pattern, red, encoded as today's air units send it.
    TMediaPipeline sender("videotestsrc is-live=true pattern=red ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                          "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay config-interval=1 ! "
                          "udpsink host=127.0.0.1 port=47561",
                          nullptr);
    TMediaServer server;
    server.SetOptions(foVideo);
    server.VideoCaptureDevice = "udp:47561";
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    // The server listens before the sender starts to play.
    ASSERT_EQ(sender.Play(), S_OK) << sender.LastError();
    const auto frame = NextFrame(*server.Mailbox());
    ASSERT_TRUE(frame) << server.LastError();
    EXPECT_EQ(frame->Width, 320);
    // A tolerance of 16 allows for what the encoder loses.
    EXPECT_NEAR(frame->Pixels[2], 255, 16) << "red, through the encoder";
    EXPECT_NEAR(frame->Pixels[1], 0, 16);
}

namespace {

// A plain X11 window on the test's own display.
class TXWindow : public IVideoWindow {
public:
    // Creating, mapping and syncing make the window exist on the X server before its handle is
    // handed over.
    TXWindow(Display* Connection, int Width, int Height) : FDisplay(Connection)
    {
        FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, static_cast<unsigned>(Width),
                                      static_cast<unsigned>(Height), 0, 0, 0);
        XMapWindow(FDisplay, FWindow);
        XSync(FDisplay, False);
    }
    ~TXWindow() override { XDestroyWindow(FDisplay, FWindow); }
    std::uintptr_t NativeHandle() const override { return FWindow; }
    // Returns false when the attributes cannot be read, which is how a caller learns the size is
    // unusable.
    bool ClientSize(int& Width, int& Height) const override
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(FDisplay, FWindow, &a))
            return false;
        Width = a.width;
        Height = a.height;
        return true;
    }
    bool Visible() const override
    {
        XWindowAttributes a{};
        // True only when the window is mapped and viewable.
        return XGetWindowAttributes(FDisplay, FWindow, &a) && a.map_state == IsViewable;
    }
    void Hide()
    {
        // XSync makes the unmap reach the X server before the next visibility check.
        XUnmapWindow(FDisplay, FWindow);
        XSync(FDisplay, False);
    }
    unsigned long Pixel(int X, int Y) const
    {
        // Reads one pixel through a 1×1 image. 0 stands for a pixel that cannot be read, and it
        // never passes the red check.
        XImage* image = XGetImage(FDisplay, FWindow, X, Y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    }

private:
    Display* FDisplay;
    Window FWindow;
};

// A window whose size cannot be read.
class TNoWindow : public IVideoWindow {
public:
    // Every query fails, so a server cannot size or show anything in it.
    std::uintptr_t NativeHandle() const override { return 0; }
    bool ClientSize(int&, int&) const override { return false; }
    bool Visible() const override { return false; }
};

} // namespace

TEST(MediaServer, AWindowShowsTheVideoItselfAndNoneLeavesItToTheRenderThread)
{
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display.empty()) << "Xvfb did not start";
    Display* connection = XOpenDisplay(xvfb.Display.c_str());
    ASSERT_NE(connection, nullptr);
    {
        TXWindow window(connection, 160, 120);
        TTestServer server("test:red:64x48");
        server.SetWindowHandle(&window);
        EXPECT_EQ(server.DisplayMode(), dmEmbeded);
        ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
        const std::vector<std::string> elements = server.Describe();
        EXPECT_NE(std::find(elements.begin(), elements.end(), "screen (ximagesink)"), elements.end());
        ASSERT_EQ(server.UpdateVideoOutputState(), S_OK);
        // The window's centre, (80, 60), must turn red, 0xFF0000 in the low 24 bits.
        EXPECT_TRUE(Eventually([&] { return (window.Pixel(80, 60) & 0xFFFFFF) == 0xFF0000; }, 10s))
            << std::hex << window.Pixel(80, 60) << ": the red pattern is not in the window";
        window.Hide();
        ASSERT_EQ(server.UpdateVideoOutputState(), S_OK);
        // After Hide, UpdateVideoOutputState must stop the pipeline.
        EXPECT_EQ(server.Pipeline()->State(), TPipelineState::Stopped) << "a hidden window shows nothing";
    }
    TNoWindow unreadable;
    TTestServer server;
    server.SetWindowHandle(&unreadable);
    // An unreadable size and a null handle both lead to dmRenderless.
    EXPECT_EQ(server.DisplayMode(), dmRenderless);
    TTestServer none;
    none.SetWindowHandle(nullptr);
    EXPECT_EQ(none.DisplayMode(), dmRenderless);
    XCloseDisplay(connection);
}

TEST(MediaServer, AWriteThatFailsEndsTheRecordingAtOnceAndSaysWhy)
{
    TTestServer server;
    std::mutex lock;
    std::string told;
    server.OnFailure = [&](const std::string& Text) {
        const std::lock_guard guard(lock);
        told = Text;
    };
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK);
    ASSERT_EQ(server.StartRecording("/dev/full"), S_OK) << server.LastError();   // a disk that is always full
    ASSERT_TRUE(Eventually([&] {
        const std::lock_guard guard(lock);
        return !told.empty();
    }, 10s)) << "still \"recording\"";
    // Writes to /dev/full fail with ENOSPC, so the recording must end and report "No space left".
    EXPECT_EQ(server.RecordingState(), mrsStopped);
    {
        const std::lock_guard guard(lock);
        EXPECT_NE(told.find("No space left"), std::string::npos) << told;
    }
    const std::uint64_t shown = server.Mailbox()->Posted();
    // The failed recording must not take the preview down with it.
    EXPECT_TRUE(Eventually([&] { return server.Mailbox()->Posted() > shown + 5; }, 10s)) << "the preview goes on";
}
